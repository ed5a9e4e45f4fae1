// The key exchange as the service answers it: a real packet 1/2/3 exchange in which the input
// changes one field at a time (a byte range of packet 2, its length, a cut, the message after
// packet 3), then sealed traffic under the keys it gave. A genuine exchange ends with the keys
// the responder derived; any change to packet 2 fails with the text of its step, never with a
// session; a request sealed with the session opens at the service, and a reply sealed by the
// service opens to its value, and not once it was tampered with.
//
// The input: byte 0 chooses what is changed, bytes 1 and 2 where and how much, then the spliced
// bytes, then the rest (the message after packet 3, or the text of the sealed traffic).
#include "config/config.h"
#include "fuzz.h"
#include "kx/client.h"
#include "kx/kx_ws.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/json_text.h"
#include "platform/text/text.h"
#include "platform/websocket/websocket.h"
#include "tovik/build_settings.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kx::Bytes;

enum class Packet2 { genuine, spliced, length, cut };
enum class After { text_frame, raw_frames, nothing, close_frame };

struct Plan {
  Packet2 packet2 = Packet2::genuine;
  After after = After::text_frame;
  bool wrong_key = false;
  std::size_t offset = 0;
  std::string_view splice;
  std::string_view rest;
};

Plan plan_of(std::string_view in) {
  Plan p;
  const auto byte = [&](std::size_t i) -> unsigned {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : 0u;
  };
  p.packet2 = static_cast<Packet2>(byte(0) & 3);
  p.after = static_cast<After>((byte(0) >> 2) & 3);
  p.wrong_key = (byte(0) & 0x10) != 0;
  p.offset = byte(1);
  const std::size_t len = byte(2) % 97;
  const std::string_view tail = in.size() > 3 ? in.substr(3) : std::string_view();
  p.splice = tail.substr(0, std::min(len, tail.size()));
  p.rest = tail.substr(p.splice.size());
  return p;
}

// What the service side holds during one exchange.
struct Responder {
  int peer = -1;
  Plan plan;
  hydro_kx_state state{};
  std::uint8_t packet1[hydro_kx_XX_PACKET1BYTES] = {};
  std::uint8_t packet2[hydro_kx_XX_PACKET2BYTES] = {};
  bool packet2_changed = false;
  std::uint32_t length = hydro_kx_XX_PACKET2BYTES;
};

Responder* current = nullptr;

const hydro_kx_keypair& service_keys() {
  static const hydro_kx_keypair kp = [] {
    hydro_kx_keypair k;
    std::uint8_t seed[hydro_kx_SEEDBYTES] = {7};
    hydro_kx_keygen_deterministic(&k, seed);
    return k;
  }();
  return kp;
}

void put(int fd, const Bytes& bytes) {
  // The whole answer fits the socket's buffer; a peer that cannot take it is no finding.
  if (!bytes.empty())
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Bytes framed(std::span<const std::uint8_t> payload, std::uint32_t length, std::string_view key) {
  Bytes out(4);
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  Bytes body(payload.begin(), payload.end());
  kx::scramble_packet(body, key);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Runs in place of the client's first step: makes packet 1 as the client does, answers it as
// the service would before the client asks, and queues what follows packet 3.
int initiate(hydro_kx_state* state, std::uint8_t* packet1, const std::uint8_t* psk) {
  if (hydro_kx_xx_1(state, packet1, psk) != 0)
    return -1;
  Responder& r = *current;
  std::memcpy(r.packet1, packet1, sizeof r.packet1);
  if (hydro_kx_xx_2(&r.state, r.packet2, packet1, nullptr, &service_keys()) != 0)
    std::abort();
  const Plan& p = r.plan;
  Bytes payload(r.packet2, r.packet2 + sizeof r.packet2);
  switch (p.packet2) {
  case Packet2::genuine:
    break;
  case Packet2::spliced:
    for (std::size_t i = 0; i < p.splice.size(); ++i) {
      auto& b = payload[(p.offset + i) % payload.size()];
      const auto s = static_cast<std::uint8_t>(p.splice[i]);
      r.packet2_changed = r.packet2_changed || b != s;
      b = s;
    }
    break;
  case Packet2::length: {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4 && i < p.splice.size(); ++i)
      n |= static_cast<std::uint32_t>(static_cast<unsigned char>(p.splice[i])) << (8 * i);
    r.length = n;
    r.packet2_changed = n != payload.size();
    // The payload sent is as long as the length says, up to what the buffer takes.
    payload.resize(std::min<std::size_t>(n, 8192), 0x5a);
    break;
  }
  case Packet2::cut:
    payload.resize(p.offset % payload.size());
    r.packet2_changed = true;
    break;
  }
  std::string key = config::get_config().packet_key;
  if (p.wrong_key) {
    key += "x";
    r.packet2_changed = r.packet2_changed || !payload.empty();
  }
  put(r.peer, framed(payload, r.length, key));
  // A cut packet is the end of the stream.
  if (p.packet2 == Packet2::cut) {
    ::shutdown(r.peer, SHUT_WR);
    return 0;
  }
  const auto rest = text::as_bytes(p.rest);
  switch (p.after) {
  case After::text_frame:
    put(r.peer, websocket::encode_frame(websocket::Opcode::text, rest));
    break;
  case After::raw_frames:
    put(r.peer, Bytes(rest.begin(), rest.end()));
    break;
  case After::nothing:
    break;
  case After::close_frame:
    put(r.peer, websocket::encode_frame(websocket::Opcode::close,
                                        rest.first(std::min<std::size_t>(rest.size(), 125))));
    break;
  }
  ::shutdown(r.peer, SHUT_WR);
  return 0;
}

bool read_all(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got <= 0)
      return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one packet the client sent, checking its framing.
bool read_packet(int fd, std::uint8_t* out, std::uint32_t n) {
  std::uint8_t prefix[4];
  if (!read_all(fd, prefix, 4))
    return false;
  fuzz::require((prefix[0] | prefix[1] << 8 | prefix[2] << 16 |
                 static_cast<std::uint32_t>(prefix[3]) << 24) == n);
  if (!read_all(fd, out, n))
    return false;
  kx::unscramble_packet({out, n}, config::get_config().packet_key);
  return true;
}

std::string seal(const std::uint8_t* key, std::string_view plain) {
  Bytes sealed(plain.size() + hydro_secretbox_HEADERBYTES);
  hydro_secretbox_encrypt(sealed.data(), plain.data(), plain.size(), 1, settings::secretbox_context,
                          key);
  return text::base64_encode(sealed);
}

// Sealed traffic under the agreed keys, both ways.
void traffic(const kx::KxSession& session, const hydro_kx_session_keypair& service, const Plan& p) {
  // A request the client seals opens with the service's receiving key to exactly its text.
  const auto sealed = kx::detail::seal_body(session, p.rest);
  fuzz::require(sealed.has_value());
  const auto raw = text::base64_decode(*sealed);
  fuzz::require(raw && raw->size() == p.rest.size() + hydro_secretbox_HEADERBYTES);
  std::string opened(p.rest.size(), '\0');
  fuzz::require(hydro_secretbox_decrypt(opened.data(), raw->data(), raw->size(), 1,
                                        settings::secretbox_context, service.rx) == 0);
  fuzz::require(opened == p.rest);

  // A reply the service seals opens to its JSON value; with one byte changed it does not open.
  const std::string reply = seal(service.tx, p.rest);
  const auto value = kx::detail::open_reply(session, text::as_bytes(reply));
  const auto expected = text::is_valid_utf8(p.rest) ? text::parse_json(p.rest)
                                                    : std::unexpected(std::string("not UTF-8"));
  fuzz::require(value.has_value() == expected.has_value());
  if (value)
    fuzz::require(*value == *expected);
  auto box = *text::base64_decode(reply);
  box[p.offset % box.size()] ^= static_cast<std::uint8_t>(1u << (p.offset % 8));
  fuzz::require(!kx::detail::open_reply(session, text::as_bytes(text::base64_encode(box))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config::set_config(config::default_config());
  (void)service_keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  // The scrambling inverts.
  const std::string key = config::get_config().packet_key;
  Bytes p(data, data + size);
  kx::scramble_packet(p, key);
  kx::unscramble_packet(p, key);
  fuzz::require(std::equal(p.begin(), p.end(), data, data + size));

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return 0;
  Responder r;
  r.peer = fds[1];
  r.plan = plan_of(input);
  current = &r;
  auto conn = websocket::Connection::adopt(fds[0]);
  const auto session = kx::kx_handshake_on(*conn, initiate);
  conn.reset();
  current = nullptr;

  // The client framed and scrambled packet 1 as made.
  std::uint8_t packet1[hydro_kx_XX_PACKET1BYTES];
  fuzz::require(read_packet(fds[1], packet1, sizeof packet1));
  fuzz::require(std::memcmp(packet1, r.packet1, sizeof packet1) == 0);

  if (r.packet2_changed) {
    // Anything but the genuine packet 2 fails, with the text of the step that refused it.
    fuzz::require(!session);
    const std::string& why = session.error();
    if (r.plan.packet2 == Packet2::cut)
      fuzz::require(why == kx::kx_errors::receive_packet2);
    else if (r.length != hydro_kx_XX_PACKET2BYTES)
      fuzz::require(why == kx::kx_errors::convert_packet2 || why == kx::kx_errors::receive_packet2);
    else
      fuzz::require(why == kx::kx_errors::invalid_input);
    ::close(fds[1]);
    return 0;
  }

  // A genuine exchange succeeds whatever message follows packet 3, with the service's keys.
  fuzz::require(session.has_value());
  std::uint8_t packet3[hydro_kx_XX_PACKET3BYTES];
  fuzz::require(read_packet(fds[1], packet3, sizeof packet3));
  ::close(fds[1]);
  hydro_kx_session_keypair service{};
  fuzz::require(hydro_kx_xx_4(&r.state, &service, nullptr, packet3, nullptr) == 0);
  fuzz::require(std::memcmp(session->rx.data(), service.tx, 32) == 0);
  fuzz::require(std::memcmp(session->tx.data(), service.rx, 32) == 0);
  Bytes both(session->rx.begin(), session->rx.end());
  both.insert(both.end(), session->tx.begin(), session->tx.end());
  fuzz::require(session->kx_token == text::to_hex(text::sha256(both)));
  traffic(*session, service, r.plan);
  return 0;
}
