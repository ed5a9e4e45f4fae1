// WebSocket frames read past the handshake reply, message after message, until the stream ends.
#include "fuzz.h"
#include "platform/websocket/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return 0;
  ::close(fds[1]);
  auto conn = websocket::Connection::adopt(fds[0], websocket::Bytes(data, data + size));
  std::size_t total = 0;
  for (;;) {
    auto m = conn->receive();
    if (!m)
      break;
    total += m->payload.size();
    fuzz::require(total <= size);
  }
  return 0;
}
