// Replaced by the generated context once the asset embedding tool exists.
#include "platform/shell/shell.h"

namespace shell {
std::expected<Context, std::string> generate_context() { return Context{}; }
}  // namespace shell
