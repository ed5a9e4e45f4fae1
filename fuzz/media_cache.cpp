// Media-cache names from keys of any bytes: always one file name of 64 lower-case hexadecimal
// digits directly in the cache directory, and the header check on a key.
#include "cache/cache.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = fuzz::text_of(data, size);
  const std::filesystem::path dir = "/cache";
  const auto path = cache::cache_path(dir, key);
  fuzz::require(path.parent_path() == dir);
  const std::string name = path.filename().string();
  fuzz::require(name.size() == 64 &&
                name.find_first_not_of("0123456789abcdef") == std::string::npos);
  if (cache::is_valid_header_key(key))
    for (const char c : key)
      fuzz::require(c == '\t' || (c >= 32 && c <= 126));
  return 0;
}
