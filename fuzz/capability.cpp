// The capability's address matching: a scope pattern (first line) against an address (the rest).
#include "fuzz.h"
#include "platform/shell/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern, url] = fuzz::split_line(fuzz::text_of(data, size));
  (void)shell::url_matches(pattern, url);
  // A lone wildcard is a pattern without parts: it stands for any text.
  fuzz::require(shell::url_matches("*", url));
  return 0;
}
