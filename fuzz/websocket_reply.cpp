// The head of the reply to the opening handshake.
#include "fuzz.h"
#include "platform/websocket/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const auto head = fuzz::text_of(data, size);
  if (websocket::check_upgrade_reply(head, key))
    fuzz::require(head.find(websocket::accept_key(key)) != std::string_view::npos);
  return 0;
}
