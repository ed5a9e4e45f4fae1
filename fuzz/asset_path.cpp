// The embedded file an app:// request path names: always a path from the root.
#include "fuzz.h"
#include "platform/shell/plugin.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(fuzz::text_of(data, size));
  const std::string path = shell::asset_path(raw.c_str());
  fuzz::require(!path.empty() && path.front() == '/');
  return 0;
}
