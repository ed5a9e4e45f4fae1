// The key-value cache file's text: what reads is an object that writes back to a text reading
// the same.
#include "kvcache/kvcache.h"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto store = kvcache::decode(fuzz::text_of(data, size));
  if (!store)
    return 0;
  fuzz::require(store->is_object());
  const std::string written = kvcache::encode(*store);
  const auto back = kvcache::decode(written);
  fuzz::require(back && *back == *store);
  fuzz::require(kvcache::encode(*back) == written);
  return 0;
}
