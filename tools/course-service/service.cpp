#include "course-service/service.h"

#include "course-service/login_roads.h"

#include <cstring>
#include <iostream>
#include <thread>

#include "course-service/request_checks.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "platform/websocket/websocket.h"
#include "tovik/build_settings.h"
#include "tovik/commit_hash.h"

namespace course {
namespace {

// The secretbox message id for every request opened and every reply sealed.
constexpr std::uint64_t message_id = 1;

// A 4-byte little-endian length, then the payload: n = 96 gives the bytes 60 00 00 00.
std::string packet_bytes(std::uint32_t n, const Bytes& payload) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
  out.append(payload.begin(), payload.end());
  return out;
}

// Scrambles the payload with the packet key, then frames it with the scrambled payload's length.
std::string scrambled_packet(Bytes payload, std::string_view key) {
  wire::scramble(payload, key);
  return packet_bytes(static_cast<std::uint32_t>(payload.size()), payload);
}

// Reads one framed packet and unscrambles it; a short read or a length over 4096 gives nothing,
// and every caller then drops the connection.
std::optional<Bytes> read_packet(Stream& s, std::string_view key) {
  std::uint8_t prefix[4];
  if (!s.read_exact(prefix, 4)) return std::nullopt;
  const std::uint32_t n = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                          static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  if (n > 4096) return std::nullopt;
  Bytes payload(n);
  if (!s.read_exact(payload.data(), n)) return std::nullopt;
  wire::unscramble(payload, key);
  return payload;
}

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  // Skips the random call for an empty buffer.
  if (n) hydro_random_buf(b.data(), n);
  return b;
}

// An array of [name, value] pairs, keeping header order and repeated names.
json headers_json(const Request& req) {
  json h = json::array();
  for (const auto& [n, v] : req.headers) h.push_back(json::array({n, v}));
  return h;
}

}  // namespace

// A second registration for the same path replaces the first.
void Router::sealed(std::string path, SealedHandler handler) { sealed_[std::move(path)] = std::move(handler); }

void Router::plain(std::string method, std::string path, PlainHandler handler) {
  plain_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Router::streamed(std::string method, std::string path, StreamHandler handler) {
  streamed_[{std::move(method), std::move(path)}] = std::move(handler);
}

const StreamHandler* Router::find_streamed(const std::string& method, const std::string& path) const {
  const auto it = streamed_.find({method, path});
  return it == streamed_.end() ? nullptr : &it->second;
}

const SealedHandler* Router::find_sealed(const std::string& path) const {
  const auto it = sealed_.find(path);
  return it == sealed_.end() ? nullptr : &it->second;
}

const PlainHandler* Router::find_plain(const std::string& method, const std::string& path) const {
  // An exact method and path win over any prefix route.
  if (const auto it = plain_.find({method, path}); it != plain_.end()) return &it->second;
  // Prefix routes ("/media/*"): the longest one that matches.
  const PlainHandler* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& [key, handler] : plain_) {
    const auto& [m, p] = key;
    if (m != method || !p.ends_with("/*")) continue;
    const std::string prefix = p.substr(0, p.size() - 1);
    if (path.starts_with(prefix) && prefix.size() > best_len) {
      best = &handler;
      best_len = prefix.size();
    }
  }
  return best;
}

Service::Service(Options options) : options_(std::move(options)) {
  // An empty --packet-key means the built-in key.
  if (options_.packet_key.empty()) options_.packet_key = settings::packet_key;
  // API operations come last so they can replace built-in routes with the same method and path.
  add_builtin_routes();
  register_api_operations(router_);
}

void Service::log(json entry) {
  // With --no-log, entries are dropped here.
  if (!options_.keep_log) return;
  std::lock_guard g(lock_);
  log_.push_back(std::move(entry));
}

void Service::add_builtin_routes() {
  router_.plain("GET", "/public/version-hash", [this](const Request&) {
    json list = json::array();
    // "refuse" leaves the service's own commit hash out of the list; any --accept-hash values are
    // still listed.
    if (options_.version_reply != VersionReply::refuse) list.push_back(settings::commit_hash);
    for (const auto& h : options_.accepted_hashes) list.push_back(h);
    switch (options_.version_reply) {
      case VersionReply::html: return Response::text(200, "<!DOCTYPE html><html><body>maintenance</body></html>", "text/html");
      case VersionReply::empty: return Response::text(200, "");
      case VersionReply::code1: return Response::json(fail(1, "version list unavailable").dump());
      case VersionReply::null_data: return Response::json(ok(nullptr).dump());
      // Both "accept" and "refuse" answer here; the lists differ only by the commit hash.
      default: return Response::json(ok(json{{"version_hash_list", list}}).dump());
    }
  });
  router_.plain("GET", "/public/validate-endpoint", [this](const Request& req) {
    const std::string name = req.query_param("endpoint").value_or("");
    // True only for a name given with --endpoint; a missing query parameter checks the empty name.
    return Response::json(ok(json{{"valid", options_.endpoints.contains(name)}}).dump());
  });
  // What the service has received, for the tests.
  router_.plain("GET", "/__test/requests", [this](const Request&) {
    std::lock_guard g(lock_);
    return Response::json(log_.dump());
  });
  router_.plain("POST", "/__test/reset", [this](const Request&) {
    std::lock_guard g(lock_);
    log_ = json::array();
    return Response::json("null");
  });
  // Sealed operations for the transport's own tests: echo the opened request, or answer what
  // the request asks for ("reply": a value to seal; "raw": a body to send unsealed; "nested": a
  // number of arrays nested in one another, sealed).
  router_.sealed("/__test/echo", [](const SealedRequest& r) { return SealedReply(ok(r.body)); });
  // "raw" takes precedence over "nested", and "nested" over "reply"; with none of them the sealed
  // value is null.
  router_.sealed("/__test/reply", [](const SealedRequest& r) {
    if (r.body.contains("raw")) return SealedReply::raw(r.body["raw"].get<std::string>());
    if (r.body.contains("nested")) return SealedReply::nested(r.body["nested"].get<std::size_t>());
    return SealedReply(r.body.value("reply", json(nullptr)));
  });
  // The echo operation without the channel: the same JSON work on a plain body, so that a
  // comparison of the two measures the channel alone.
  router_.plain("POST", "/__test/plain-echo", [](const Request& req) {
    // An unparsable body gives a discarded value, which is echoed instead of throwing.
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    return Response::json(ok(body).dump());
  });
}

HandlerResult Service::handle(const Request& req, Stream& stream) {
  // The delay applies to every request, test routes included.
  if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay);
  // Requests from other peers end unanswered, except /__test/ paths, so the test control routes
  // stay reachable.
  if (!options_.only_from.empty() && stream.peer != options_.only_from &&
      !req.path.starts_with("/__test/")) {
    std::cerr << "course-service: dropped " << req.method << " " << req.path << " from "
              << stream.peer << std::endl;
    stream.drop();
    return Taken{};
  }
  if (!answers_host(req, options_.endpoints)) {
    // Nothing stands behind this access point: the connection ends unanswered.
    stream.drop();
    return Taken{};
  }
  // The key-exchange path is taken before any route lookup, whatever the method.
  if (req.path == "/kx/ws") return key_exchange(req, stream);
  if (req.path == "/__test/truncated") {
    // A reply whose body ends before its declared length.
    stream.write_all(std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."));
    stream.drop();
    return Taken{};
  }
  // Sealed handlers answer only POST; another method on a sealed path goes on to the streamed and
  // plain lookups.
  if (req.method == "POST")
    if (const SealedHandler* h = router_.find_sealed(req.path)) return sealed(req, *h);
  if (const StreamHandler* h = router_.find_streamed(req.method, req.path)) {
    log(json{{"kind", "streamed"},
             {"method", req.method},
             {"target", req.target},
             {"headers", headers_json(req)},
             {"body", req.body_text()}});
    (*h)(req, stream);
    return Taken{};
  }
  if (const PlainHandler* h = router_.find_plain(req.method, req.path)) {
    // Test routes are not logged, so reading or resetting the log adds nothing to it.
    if (!req.path.starts_with("/__test/"))
      log(json{{"kind", "plain"}, {"method", req.method}, {"target", req.target}, {"headers", headers_json(req)}});
    return (*h)(req);
  }
  log(json{{"kind", "unknown"}, {"method", req.method}, {"target", req.target}, {"headers", headers_json(req)}});
  return Response::text(404, "not found");
}

Response Service::sealed(const Request& req, const SealedHandler& handler) {
  // An absent header reads as the empty text.
  const std::string token = req.header("X-Kx-Token").value_or("");
  const std::string authorization = req.header("Authorization").value_or("");
  json entry;
  // The entry is built only when logging is on; each return below still logs it, refused or not.
  if (options_.keep_log)
    entry = json{{"kind", "sealed"},   {"method", req.method},   {"target", req.target},
                 {"headers", headers_json(req)}, {"body", req.body_text()}, {"kx_token", token}};
  Session session;
  {
    std::lock_guard g(lock_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) {
      // Pushed directly because lock_ is already held here, and log() would lock it a second time.
      if (options_.keep_log) log_.push_back(entry);
      return Response::text(401, "unknown session");
    }
    // A copy, so the keys can be used after the lock is released.
    session = it->second;
  }
  const std::string_view wire(reinterpret_cast<const char*>(req.body.data()), req.body.size());
  auto sealed_body = text::base64_decode(wire);
  // A body shorter than the secretbox header cannot be opened.
  if (!sealed_body || sealed_body->size() < hydro_secretbox_HEADERBYTES) {
    log(entry);
    return Response::text(400, "bad body");
  }
  // The plaintext is the sealed body less its header bytes.
  std::string plain(sealed_body->size() - hydro_secretbox_HEADERBYTES, '\0');
  // Opens with the session's rx key; a wrong key, context or message id fails here.
  if (hydro_secretbox_decrypt(plain.data(), sealed_body->data(), sealed_body->size(), message_id,
                              settings::secretbox_context, session.rx.data()) != 0) {
    log(entry);
    return Response::text(400, "cannot open");
  }
  // A request that is not what the client must send is refused before its operation sees it,
  // with a sealed error reply and a line on standard error.
  const auto body = read_sealed_body(req.path, plain);
  if (options_.keep_log) {
    entry["plain"] = plain;
    // The log keeps the opened text and, for a refused request, its reason.
    if (!body) entry["refused"] = body.error();
    log(std::move(entry));
  }
  SealedReply reply(nullptr);
  if (body) {
    reply = handler(SealedRequest{*body, authorization, token, req});
  } else {
    std::cerr << "course-service: refused " << req.method << " " << req.path << ": " << body.error()
              << std::endl;
    // A refused request still gets HTTP 200 and a sealed envelope with code 400, so the client
    // reads the reason as it reads any reply.
    reply = SealedReply(fail(400, "invalid request: " + body.error()));
  }
  // Sent unsealed as a text reply.
  if (reply.raw_body) return Response::text(200, *reply.raw_body);
  // sealed_text carries a text that no JSON value here would dump, such as very deep nesting.
  const std::string out = reply.sealed_text ? *reply.sealed_text : reply.value.dump();
  Bytes sealed_reply(out.size() + hydro_secretbox_HEADERBYTES);
  // Sealed with the session's tx key.
  hydro_secretbox_encrypt(sealed_reply.data(), out.data(), out.size(), message_id, settings::secretbox_context,
                          session.tx.data());
  return Response::text(200, text::base64_encode(sealed_reply));
}

HandlerResult Service::key_exchange(const Request& req, Stream& stream) {
  const auto key = req.header("Sec-WebSocket-Key");
  const auto upgrade = req.header("Upgrade");
  // An answer of 400 when either upgrade header is missing; nothing is logged for it.
  if (!key || !upgrade) return Response::text(400, "not a WebSocket upgrade");
  log(json{{"kind", "kx"}, {"method", req.method}, {"target", req.target}, {"headers", headers_json(req)}});
  // The accept key comes from the client's Sec-WebSocket-Key.
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + websocket::accept_key(*key) + "\r\n\r\n";
  const std::string_view pk = options_.packet_key;
  // Faults that act at upgrade time: close at once; send the 101 and a first packet in one write;
  // or send the 101 alone. The last two then read and discard until the client closes.
  switch (options_.kx_fault) {
    case KxFault::close_after_upgrade:
      stream.write_all(reply);
      stream.drop();
      return Taken{};
    case KxFault::coalesce_101: {
      stream.write_all(reply + scrambled_packet(random_bytes(96), pk));
      std::uint8_t sink[256];
      while (stream.read_some(sink, sizeof sink) > 0) {
      }
      return Taken{};
    }
    case KxFault::silent: {
      stream.write_all(reply);
      std::uint8_t sink[256];
      while (stream.read_some(sink, sizeof sink) > 0) {
      }
      return Taken{};
    }
    default:
      break;
  }
  // A failed write ends the exchange without a word.
  if (!stream.write_all(reply)) return Taken{};

  auto packet1 = read_packet(stream, pk);
  // Packet 1 must be exactly PACKET1BYTES long; the close_before_packet2 fault still reads it
  // before dropping.
  if (!packet1 || packet1->size() != hydro_kx_XX_PACKET1BYTES || options_.kx_fault == KxFault::close_before_packet2) {
    stream.drop();
    return Taken{};
  }
  if (options_.kx_fault == KxFault::packet2_length) {
    // A packet2 of the requested length holding random bytes, so the client meets a wrong size or
    // content.
    stream.write_all(scrambled_packet(random_bytes(options_.packet2_length), pk));
    std::uint8_t sink[256];
    while (stream.read_some(sink, sizeof sink) > 0) {
    }
    return Taken{};
  }

  // A fresh static key pair for every exchange: the client never asks for ours.
  hydro_kx_keypair static_kp;
  hydro_kx_keygen(&static_kp);
  hydro_kx_state state;
  // The responder's state starts at zero.
  std::memset(&state, 0, sizeof state);
  Bytes packet2(hydro_kx_XX_PACKET2BYTES);
  // No pre-shared key is given; a packet1 that does not verify fails here.
  const int rc2 = hydro_kx_xx_2(&state, packet2.data(), packet1->data(), nullptr, &static_kp);
  // The static private key is wiped as soon as packet2 is built.
  hydro_memzero(&static_kp, sizeof static_kp);
  if (rc2 != 0) {
    stream.drop();
    return Taken{};
  }
  // A key of the same length with every byte "x", so the client unscrambles packet2 into wrong
  // bytes.
  const std::string wrong_key(options_.packet_key.size(), 'x');
  stream.write_all(scrambled_packet(packet2, options_.kx_fault == KxFault::packet2_wrong_key ? wrong_key : pk));

  auto packet3 = read_packet(stream, pk);
  if (!packet3 || packet3->size() != hydro_kx_XX_PACKET3BYTES) {
    stream.drop();
    return Taken{};
  }
  hydro_kx_session_keypair kp;
  // Completes the exchange from packet3 and gives the session keys; the state is wiped right
  // after.
  const int rc4 = hydro_kx_xx_4(&state, &kp, nullptr, packet3->data(), nullptr);
  hydro_memzero(&state, sizeof state);
  if (rc4 != 0) {
    stream.drop();
    return Taken{};
  }
  Session session;
  // In sealed(), rx opens requests and tx seals replies.
  std::memcpy(session.rx.data(), kp.rx, 32);
  std::memcpy(session.tx.data(), kp.tx, 32);
  hydro_memzero(&kp, sizeof kp);
  {
    std::lock_guard g(lock_);
    // The token the client sends in X-Kx-Token is derived from both keys; the map holds its own
    // copy of the keys.
    sessions_[wire::session_token(session.rx, session.tx)] = session;
  }
  // Only the local copy is wiped; the stored session keeps its keys.
  hydro_memzero(session.rx.data(), session.rx.size());
  hydro_memzero(session.tx.data(), session.tx.size());
  // The session stays registered though the client never receives the "ok".
  if (options_.kx_fault == KxFault::close_after_packet3) {
    stream.drop();
    return Taken{};
  }
  const std::string done = "ok";
  // One text frame "ok" marks the exchange as done.
  stream.write_all(websocket::encode_frame(websocket::Opcode::text, text::as_bytes(done)));
  // The client closes without a close frame; wait for that, then let go.
  std::uint8_t sink[256];
  // Reads until the client closes the connection.
  while (stream.read_some(sink, sizeof sink) > 0) {
  }
  return Taken{};
}

}  // namespace course
