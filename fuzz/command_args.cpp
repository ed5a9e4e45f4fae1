// A command's arguments as the page sends them: the JSON body, then the named values a command
// body asks for.
#include "app/command.h"
#include "fuzz.h"
#include "platform/text/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = text::parse_json(fuzz::text_of(data, size));
  if (!args)
    return 0;
  shell::CommandRequest request;
  request.name = "fuzz";
  request.payload = std::move(*args);
  const app::Call call(std::move(request), nullptr, nullptr);
  for (const char* key : {"sectionId", "key", "value", "now", "total", ""}) {
    (void)call.text(key);
    (void)call.i64(key);
  }
  return 0;
}
