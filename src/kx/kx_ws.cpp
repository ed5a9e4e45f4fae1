#include "kx/kx_ws.h"

#include <cstring>
#include <iostream>

#include "config/config.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "platform/websocket/websocket.h"

namespace kx {
namespace {

// Wipes a secret buffer on every way out of the scope that owns it.
template <typename T>
class Wipe {
 public:
  explicit Wipe(T& v) : v_(v) {}
  ~Wipe() { hydro_memzero(&v_, sizeof v_); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  T& v_;
};

// Drops the connection (no close frame, no TLS alert) on every way out: the service expects the
// stream of a key exchange to end that way.
class CloseOnExit {
 public:
  explicit CloseOnExit(websocket::Connection& c) : c_(c) {}
  ~CloseOnExit() { c_.drop(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  websocket::Connection& c_;
};

void apply_key(std::span<std::uint8_t> p, std::string_view key) {
  if (key.empty()) return;
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<std::uint8_t>(p[i] ^ static_cast<std::uint8_t>(key[i % key.size()]));
}

}  // namespace

KxSession::KxSession(KxSession&& other) noexcept : rx(other.rx), tx(other.tx), kx_token(std::move(other.kx_token)) {
  other.wipe();
}
KxSession& KxSession::operator=(KxSession&& other) noexcept {
  if (this != &other) {
    rx = other.rx;
    tx = other.tx;
    kx_token = std::move(other.kx_token);
    other.wipe();
  }
  return *this;
}
KxSession::~KxSession() { wipe(); }
void KxSession::wipe() {
  hydro_memzero(rx.data(), rx.size());
  hydro_memzero(tx.data(), tx.size());
  if (!kx_token.empty()) hydro_memzero(kx_token.data(), kx_token.size());
  kx_token.clear();
}

void scramble_packet(std::span<std::uint8_t> p, std::string_view key) {
  apply_key(p, key);
  const std::size_t n = p.size();
  if (n < 2) return;
  for (std::size_t i = 0; i + 1 < n; ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ p[i + 1]);
  p[n - 1] = static_cast<std::uint8_t>(p[n - 1] ^ p[0]);
}

void unscramble_packet(std::span<std::uint8_t> b, std::string_view key) {
  const std::size_t n = b.size();
  if (n >= 2)
    for (std::size_t i = n; i-- > 0;) b[i] = static_cast<std::uint8_t>(b[i] ^ b[(i + 1) % n]);
  apply_key(b, key);
}

KxSession new_kx_session(std::span<const std::uint8_t, 32> rx, std::span<const std::uint8_t, 32> tx) {
  KxSession s;
  std::memcpy(s.rx.data(), rx.data(), 32);
  std::memcpy(s.tx.data(), tx.data(), 32);
  std::uint8_t both[64];
  std::memcpy(both, rx.data(), 32);
  std::memcpy(both + 32, tx.data(), 32);
  auto digest = text::sha256(std::span<const std::uint8_t>(both, sizeof both));
  hydro_memzero(both, sizeof both);
  s.kx_token = text::to_hex(digest);
  hydro_memzero(digest.data(), digest.size());
  return s;
}

bool send_packet(websocket::Connection& conn, std::span<const std::uint8_t> payload) {
  const std::string key = config::get_config().packet_key;
  Bytes packet(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) packet[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  std::memcpy(packet.data() + 4, payload.data(), payload.size());
  scramble_packet(std::span(packet).subspan(4), key);
  return conn.write_all(packet);
}

std::expected<Bytes, RecvError> recv_packet(websocket::Connection& conn, std::size_t max_len) {
  std::uint8_t prefix[4];
  if (!conn.read_exact(prefix)) return std::unexpected(RecvError::read_failed);
  const std::uint32_t n = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                          static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  if (n > max_len) return std::unexpected(RecvError::too_long);
  Bytes payload(n);
  if (!conn.read_exact(payload)) return std::unexpected(RecvError::read_failed);
  unscramble_packet(payload, config::get_config().packet_key);
  return payload;
}

std::expected<KxSession, std::string> kx_handshake(std::chrono::milliseconds time_limit) {
  // One deadline for the whole exchange: a time-out for each read alone would let a service
  // that sends a byte now and then hold the session start for as long as it likes.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  const config::Config cfg = config::get_config();
  const std::string url = cfg.ws_protocol + "://" + cfg.host + "/kx/ws";
  std::cout << "kx connecting to: " << url << std::endl;

  auto conn = websocket::Connection::connect(url, websocket::default_io_timeout, deadline);
  if (!conn) return std::unexpected(kx_errors::connect);
  auto session = kx_handshake_on(**conn);
  // Whichever step the deadline cut short, the service did not take part in time.
  if (!session && (*conn)->past_deadline())
    return std::unexpected(kx_errors::connect);
  return session;
}

std::expected<KxSession, std::string> kx_handshake_on(websocket::Connection& conn, InitiateStep initiate) {
  CloseOnExit closer(conn);

  hydro_kx_keypair static_kp;
  Wipe wipe_kp(static_kp);
  hydro_kx_keygen(&static_kp);
  hydro_kx_state state;
  Wipe wipe_state(state);
  std::memset(&state, 0, sizeof state);
  hydro_kx_session_keypair session_kp;
  Wipe wipe_session(session_kp);
  std::uint8_t packet1[hydro_kx_XX_PACKET1BYTES] = {};
  std::uint8_t packet3[hydro_kx_XX_PACKET3BYTES] = {};

  if (initiate(&state, packet1, nullptr) != 0) return std::unexpected(kx_errors::initiate);
  if (!send_packet(conn, packet1)) return std::unexpected(kx_errors::send_packet1);

  auto packet2 = recv_packet(conn);
  if (!packet2)
    return std::unexpected(packet2.error() == RecvError::read_failed ? kx_errors::receive_packet2
                                                                      : kx_errors::convert_packet2);
  if (packet2->size() != hydro_kx_XX_PACKET2BYTES) return std::unexpected(kx_errors::convert_packet2);
  if (hydro_kx_xx_3(&state, &session_kp, packet3, nullptr, packet2->data(), nullptr, &static_kp) != 0)
    return std::unexpected(kx_errors::invalid_input);
  if (!send_packet(conn, packet3)) return std::unexpected(kx_errors::send_packet3);

  // The service answers with one message; its content means nothing to us, and its absence is
  // no failure. The service expects the stream to be dropped after it, so the message is read
  // without the protocol's answers: a close frame or a ping gets no reply.
  (void)conn.receive(websocket::Connection::Answers::withhold);

  return new_kx_session(session_kp.rx, session_kp.tx);
}

}  // namespace kx
