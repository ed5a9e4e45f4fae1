// The reader of every outside JSON text: one value, white space around it, nothing else.
#include "platform/text/json_text.h"

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  const auto value = text::parse_json(input);
  if (!value)
    return 0;
  fuzz::require(input.find('\0') == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF"));
  // What was read writes out and reads back to the same value.
  const auto again = text::parse_json(value->dump());
  fuzz::require(again && *again == *value);
  return 0;
}
