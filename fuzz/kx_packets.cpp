// The key exchange's packets: the scrambling inverts, and the steps after packet 1 take whatever
// the service sends (packet 2 and the message after packet 3) without harm.
#include "config/config.h"
#include "fuzz.h"
#include "kx/kx_ws.h"
#include "platform/websocket/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config::set_config(config::default_config());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string key = config::get_config().packet_key;
  kx::Bytes p(data, data + size);
  kx::scramble_packet(p, key);
  kx::unscramble_packet(p, key);
  fuzz::require(std::equal(p.begin(), p.end(), data, data + size));

  // The service's side is the input, already sent and closed.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return 0;
  const bool sent =
      size == 0 || ::send(fds[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  ::close(fds[1]);
  if (!sent) {
    ::close(fds[0]);
    return 0;
  }
  auto conn = websocket::Connection::adopt(fds[0]);
  (void)kx::kx_handshake_on(*conn);
  return 0;
}
