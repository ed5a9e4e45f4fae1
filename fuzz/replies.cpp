// The plain replies of the service (the version gate, the access-point validation) and the
// envelope of a sealed reply.
#include "fuzz.h"
#include "kx/client.h"
#include "kx/kx_api.h"
#include "platform/text/json_text.h"
#include "updater/updater.h"

#include <iostream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The version gate prints each failure to std::cerr; the fuzzer's own reports go to the
  // standard error stream directly and are kept.
  std::cerr.setstate(std::ios::failbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  (void)updater::judge_reply(input, "0123456789abcdef0123456789abcdef01234567");
  (void)kx::read_validation_reply(input);
  if (const auto value = text::parse_json(input))
    (void)kx::read_envelope(*value);
  return 0;
}
