#include "platform/websocket/websocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/http/trust_store.h"
#include "platform/proxy/proxy.h"
#include "platform/text/text.h"

namespace websocket {
namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr std::uint64_t max_message_bytes = 16ull * 1024 * 1024;
constexpr char cipher_list[] = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// Close codes this client sends.
constexpr std::uint16_t close_normal = 1000;
constexpr std::uint16_t close_protocol_error = 1002;
constexpr std::uint16_t close_invalid_text = 1007;
constexpr std::uint16_t close_too_large = 1009;
// How long close() waits for the server's answer to its close frame.
constexpr std::chrono::seconds close_wait{2};

// The codes a peer may put in a close frame: those defined for use there (1004 is reserved;
// 1005, 1006 and 1015 stand for a missing code and are never sent), the registered ones up to
// 1014, and the ranges for libraries and applications.
bool valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// UTF-8 checked as it arrives in pieces, so that a text message is refused at the first byte that
// no well-formed text could hold, before the rest of it has to be read.
class Utf8Check {
 public:
  bool feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      if (need_ > 0) {
        if (b < lo_ || b > hi_) return false;
        --need_;
        lo_ = 0x80;
        hi_ = 0xBF;
      } else if (b >= 0x80 && !start(b)) {
        return false;
      }
    }
    return true;
  }
  // True when no character is left unfinished.
  bool complete() const { return need_ == 0; }

 private:
  // A lead byte: how many continuation bytes follow, and the range of the first of them (which
  // excludes overlong forms, surrogates and code points above U+10FFFF).
  bool start(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return expect(1, 0x80, 0xBF);
    if (b == 0xE0) return expect(2, 0xA0, 0xBF);
    if (b == 0xED) return expect(2, 0x80, 0x9F);
    if (b >= 0xE1 && b <= 0xEF) return expect(2, 0x80, 0xBF);
    if (b == 0xF0) return expect(3, 0x90, 0xBF);
    if (b >= 0xF1 && b <= 0xF3) return expect(3, 0x80, 0xBF);
    if (b == 0xF4) return expect(3, 0x80, 0x8F);
    return false;
  }
  bool expect(int need, std::uint8_t lo, std::uint8_t hi) {
    need_ = need;
    lo_ = lo;
    hi_ = hi;
    return true;
  }
  int need_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xBF;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A write to a peer that has gone away must fail with EPIPE, not kill the process with SIGPIPE;
// OpenSSL writes with plain write(), so the signal is held back on this thread for the call and
// any pending one is taken off again.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

using Clock = std::chrono::steady_clock;

// How long one wait on the peer may last: the time-out of one step, cut short by the deadline of
// the whole connection; nothing once the deadline has passed.
std::chrono::milliseconds wait_within(std::chrono::milliseconds timeout,
                                      Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline)
    return std::chrono::milliseconds(0);
  return std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
}

// Waits until the socket is ready for `events` (or has an error or its end to tell), at most
// `wait`. False when the wait ran out first.
bool wait_ready(int fd, short events, std::chrono::milliseconds wait) {
  if (wait.count() <= 0)
    return false;
  const auto ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1 << 30));
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Connects with a time-out. The socket stays non-blocking: every later read and write waits for
// it with a time-out of its own and within the connection's deadline, TLS included (a blocking
// TLS read would go on for as long as a record comes in a byte at a time).
int connect_one(const addrinfo* ai, std::chrono::milliseconds timeout, Clock::time_point deadline) {
  Fd s;
  s.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (s.fd < 0) return -1;
  const int flags = fcntl(s.fd, F_GETFL);
  fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return -1;
    if (!wait_ready(s.fd, POLLOUT, wait_within(timeout, deadline)))
      return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
  }
  const int one = 1;
  setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s.release();
}

std::expected<int, std::string> connect_tcp(const std::string& host, std::uint16_t port_number,
                                            std::chrono::milliseconds timeout,
                                            Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(port_number);
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return std::unexpected(std::string("name resolution: ") + gai_strerror(rc));
  int fd = -1;
  for (const addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next)
    fd = connect_one(ai, timeout, deadline);
  ::freeaddrinfo(res);
  if (fd < 0) return std::unexpected("no address could be connected");
  return fd;
}

std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view s) {
  Url u;
  if (s.starts_with("wss://")) {
    u.tls = true;
    s.remove_prefix(6);
  } else if (s.starts_with("ws://")) {
    s.remove_prefix(5);
  } else {
    return std::unexpected("not a ws or wss URL");
  }
  const std::size_t end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return std::unexpected("user info in URL");
  u.authority = std::string(authority);
  std::string_view port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 literal");
    u.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("junk after IPv6 literal");
      port_text = after.substr(1);
      if (port_text.empty()) return std::unexpected("empty port");
    }
    if (!is_ip_address(u.host)) return std::unexpected("bad IPv6 literal");
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
      if (port_text.empty()) return std::unexpected("empty port");
    }
    u.host = std::string(authority);
    if (u.host.find(':') != std::string::npos) return std::unexpected("IPv6 literal without brackets");
  }
  if (u.host.empty()) return std::unexpected("empty host");
  for (const unsigned char c : u.host)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::unexpected("invalid character in host");
  if (port_text.empty()) {
    u.port = u.tls ? 443 : 80;
  } else {
    unsigned long port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return std::unexpected("bad port");
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return std::unexpected("bad port");
    }
    u.port = static_cast<std::uint16_t>(port);
  }
  u.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return u;
}

bool is_ip_address(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::string accept_key(std::string_view key) {
  std::string joined(key);
  joined += websocket_guid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return text::base64_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

Bytes encode_frame(Opcode opcode, std::span<const std::uint8_t> payload, const std::uint8_t* mask_key) {
  Bytes f;
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint8_t mask_bit = mask_key ? 0x80 : 0x00;
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<std::uint8_t>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<std::uint8_t>(mask_bit | 126));
    f.push_back(static_cast<std::uint8_t>(n >> 8));
    f.push_back(static_cast<std::uint8_t>(n));
  } else {
    f.push_back(static_cast<std::uint8_t>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  if (mask_key) {
    f.insert(f.end(), mask_key, mask_key + 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
      f.push_back(static_cast<std::uint8_t>(payload[i] ^ mask_key[i % 4]));
  } else {
    f.insert(f.end(), payload.begin(), payload.end());
  }
  return f;
}

std::expected<void, std::string> check_upgrade_reply(std::string_view head, std::string_view key) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected("upgrade reply incomplete");
  // Every line, the status line included, ends with CR LF; the empty line is dropped.
  std::string_view rest = head.substr(0, head.size() - 2);
  const auto line_end = rest.find("\r\n");
  const std::string_view status_line = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 2);
  if (!status_line.starts_with("HTTP/1.1 101") && !status_line.starts_with("HTTP/1.0 101"))
    return std::unexpected("upgrade refused: " + std::string(status_line));
  if (status_line.size() > 12 && status_line[12] != ' ') return std::unexpected("bad status line");
  bool upgrade_ok = false;
  bool accept_ok = false;
  const std::string expected_accept = accept_key(key);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest.remove_prefix(e + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("bad header line");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "Upgrade")) upgrade_ok = iequals(value, "websocket");
    if (iequals(name, "Sec-WebSocket-Accept")) accept_ok = value == expected_accept;
  }
  if (!upgrade_ok) return std::unexpected("reply does not upgrade to websocket");
  if (!accept_ok) return std::unexpected("wrong Sec-WebSocket-Accept");
  return {};
}

struct Connection::Impl {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // How long one read or write waits on a silent peer, and the moment past which none is tried.
  std::chrono::milliseconds io_timeout = default_io_timeout;
  Clock::time_point deadline = Clock::time_point::max();
  bool past_deadline = false;
  Bytes pending;  // bytes read past the handshake reply, served first
  std::size_t pending_off = 0;
  // The data message being put together. It outlives a call of receive(), since control frames
  // may come between its fragments and are handed over on their own.
  bool in_message = false;
  Opcode message_opcode = Opcode::binary;
  Bytes message;
  Utf8Check message_text;
  bool close_sent = false;
  // Set for the length of one receive() whose caller wants no answer sent.
  bool quiet = false;

  ~Impl() { drop(); }

  void drop() {
    in_message = false;
    message.clear();
    if (ssl) {
      // Freed without SSL_shutdown: no close alert goes out.
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (ctx) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  // Whether the deadline has passed; from then on nothing is read or written.
  bool deadline_passed() {
    if (!past_deadline && Clock::now() >= deadline)
      past_deadline = true;
    return past_deadline;
  }
  // Waits until the socket is ready for `events`, within the time-out and the deadline.
  bool wait_for(short events) {
    if (wait_ready(fd, events, wait_within(io_timeout, deadline)))
      return true;
    (void)deadline_passed();
    return false;
  }
  // What a TLS call that did not finish waits for: false when it failed instead.
  bool wait_for_tls(int result) {
    const int err = SSL_get_error(ssl, result);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ)
      return wait_for(POLLIN);
    if (err == SSL_ERROR_WANT_WRITE)
      return wait_for(POLLOUT);
    return false;
  }

  // Some bytes from the stream: >0 bytes, 0 at its end, -1 on an error.
  long read_some(std::uint8_t* out, std::size_t n) {
    for (;;) {
      if (fd < 0 || deadline_passed())
        return -1;
      if (ssl) {
        ERR_clear_error();
        const int r = SSL_read(ssl, out, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
        if (r > 0)
          return r;
        if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN) {
          ERR_clear_error();
          return 0;
        }
        if (!wait_for_tls(r))
          return -1;
        continue;
      }
      const ssize_t r = ::recv(fd, out, n, MSG_DONTWAIT);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR)
        continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(POLLIN))
        return -1;
    }
  }

  bool write_all(std::span<const std::uint8_t> data) {
    if (fd < 0) return false;
    std::size_t off = 0;
    SigpipeGuard guard;
    while (off < data.size()) {
      if (deadline_passed())
        return false;
      if (ssl) {
        ERR_clear_error();
        const int r = SSL_write(ssl, data.data() + off,
                                static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 30)));
        if (r <= 0) {
          if (!wait_for_tls(r))
            return false;
          continue;
        }
        off += static_cast<std::size_t>(r);
      } else {
        const ssize_t r =
            ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
          if (errno == EINTR) continue;
          if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(POLLOUT))
            return false;
          continue;
        }
        off += static_cast<std::size_t>(r);
      }
    }
    return true;
  }

  bool read_exact(std::span<std::uint8_t> out) {
    // An empty buffer has no storage to copy into (its data() may be null).
    if (out.empty()) return true;
    std::size_t got = 0;
    if (pending_off < pending.size()) {
      const std::size_t take = std::min(out.size(), pending.size() - pending_off);
      std::memcpy(out.data(), pending.data() + pending_off, take);
      pending_off += take;
      got = take;
      if (pending_off == pending.size()) {
        pending.clear();
        pending_off = 0;
      }
    }
    while (got < out.size()) {
      const long r = read_some(out.data() + got, out.size() - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  // Frames from a client are masked, each with a fresh key.
  bool send_frame(Opcode opcode, std::span<const std::uint8_t> payload) {
    std::uint8_t mask[4] = {};
    RAND_bytes(mask, sizeof mask);
    return write_all(encode_frame(opcode, payload, mask));
  }
  void send_close(std::span<const std::uint8_t> payload) {
    close_sent = true;
    (void)send_frame(Opcode::close, payload);
  }
  void send_close(std::uint16_t code) {
    const std::uint8_t p[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    send_close(p);
  }

  // Fails the connection: the server learns why from a close frame (unless one has gone out
  // already), then the connection ends.
  std::unexpected<std::string> fail(std::uint16_t code, std::string why) {
    if (fd >= 0 && !close_sent && !quiet)
      send_close(code);
    drop();
    return std::unexpected(std::move(why));
  }
  // The stream ended or broke: there is nobody left to tell.
  std::unexpected<std::string> ended() {
    drop();
    return std::unexpected(std::string("connection ended"));
  }

  // The server's close frame: a valid one is answered with its code and ends the connection.
  std::expected<Message, std::string> on_close(Bytes payload) {
    if (payload.size() == 1) return fail(close_protocol_error, "bad close frame");
    if (payload.size() >= 2) {
      const auto code = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
      const std::string_view reason(reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2);
      if (!valid_close_code(code) || !text::is_valid_utf8(reason))
        return fail(close_protocol_error, "bad close frame");
    }
    if (!close_sent && !quiet)
      send_close(std::span<const std::uint8_t>(payload.data(), std::min<std::size_t>(payload.size(), 2)));
    drop();
    return Message{Opcode::close, std::move(payload)};
  }

  std::expected<Message, std::string> receive() {
    for (;;) {
      if (fd < 0) return std::unexpected("connection closed");
      std::uint8_t h[2];
      if (!read_exact(h)) return ended();
      const bool fin = (h[0] & 0x80) != 0;
      // No extension is ever agreed, so no reserved bit may be set.
      if ((h[0] & 0x70) != 0) return fail(close_protocol_error, "reserved bits set");
      const auto opcode = static_cast<Opcode>(h[0] & 0x0F);
      if ((h[1] & 0x80) != 0) return fail(close_protocol_error, "masked frame from the server");
      std::uint64_t len = h[1] & 0x7F;
      if (len == 126) {
        std::uint8_t e[2];
        if (!read_exact(e)) return ended();
        len = static_cast<std::uint64_t>(e[0]) << 8 | e[1];
      } else if (len == 127) {
        std::uint8_t e[8];
        if (!read_exact(e)) return ended();
        len = 0;
        for (const std::uint8_t b : e) len = len << 8 | b;
      }
      const bool control = (static_cast<std::uint8_t>(opcode) & 0x08) != 0;
      switch (opcode) {
        case Opcode::continuation:
          if (!in_message) return fail(close_protocol_error, "continuation without a message");
          break;
        case Opcode::text:
        case Opcode::binary:
          if (in_message) return fail(close_protocol_error, "new message inside a fragmented one");
          break;
        case Opcode::close:
        case Opcode::ping:
        case Opcode::pong:
          if (len > 125 || !fin) return fail(close_protocol_error, "bad control frame");
          break;
        default:
          return fail(close_protocol_error, "unknown opcode");
      }
      // The payload gathered so far never exceeds the limit, so this subtraction cannot wrap,
      // while a sum with a 64-bit length from the wire could.
      if (!control && len > max_message_bytes - message.size())
        return fail(close_too_large, "message too large");
      Bytes payload(static_cast<std::size_t>(len));
      if (!read_exact(payload)) return ended();

      switch (opcode) {
        case Opcode::ping:
          if (!close_sent && !quiet)
            (void)send_frame(Opcode::pong, payload);
          return Message{opcode, std::move(payload)};
        case Opcode::pong:
          return Message{opcode, std::move(payload)};
        case Opcode::close:
          return on_close(std::move(payload));
        default:
          break;
      }
      if (opcode != Opcode::continuation) {
        in_message = true;
        message_opcode = opcode;
        message_text = Utf8Check();
      }
      if (message_opcode == Opcode::text && !message_text.feed(payload))
        return fail(close_invalid_text, "text message is not UTF-8");
      if (message.empty())
        message = std::move(payload);
      else
        message.insert(message.end(), payload.begin(), payload.end());
      if (!fin) continue;
      if (message_opcode == Opcode::text && !message_text.complete())
        return fail(close_invalid_text, "text message is not UTF-8");
      in_message = false;
      Message done{message_opcode, std::move(message)};
      message.clear();
      return done;
    }
  }

  // The closing handshake from our side: a normal closure, then whatever the server still sends
  // up to its own close frame (or its end, or a short wait), then the connection ends.
  void close() {
    if (fd >= 0 && !close_sent) {
      send_close(close_normal);
      deadline = std::min(deadline, Clock::now() + close_wait);
      while (fd >= 0 && Clock::now() < deadline)
        (void)receive();
    }
    drop();
  }

  // Asks an HTTP proxy for a tunnel to the URL's host and port. The proxy's answer is read a
  // byte at a time up to its blank line, so that nothing of what follows it is taken from the
  // tunnel; the socket's time-out bounds each read, so a silent proxy cannot hold the
  // connection. Any answer but 2xx is a refusal.
  std::expected<void, std::string> open_tunnel(const proxy::Proxy& via, const Url& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    const std::string target =
        (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!via.user.empty() || !via.password.empty())
      request += "Proxy-Authorization: Basic " +
                 text::base64_encode(text::as_bytes(via.user + ":" + via.password)) + "\r\n";
    request += "\r\n";
    if (!write_all(text::as_bytes(request)))
      return std::unexpected("cannot ask the proxy for a tunnel");
    std::string head;
    while (!head.ends_with("\r\n\r\n") && !head.ends_with("\n\n")) {
      if (head.size() > max_head_bytes) return std::unexpected("the proxy's answer is too long");
      std::uint8_t c = 0;
      const long r = read_some(&c, 1);
      if (r == 0) return std::unexpected("the proxy ended the connection");
      if (r < 0) return std::unexpected("no answer from the proxy");
      head += static_cast<char>(c);
    }
    const std::string_view status_line =
        std::string_view(head).substr(0, head.find_first_of("\r\n"));
    if (!(status_line.starts_with("HTTP/1.1 2") || status_line.starts_with("HTTP/1.0 2")) ||
        status_line.size() < 12 || !std::isdigit(static_cast<unsigned char>(status_line[10])) ||
        !std::isdigit(static_cast<unsigned char>(status_line[11])) ||
        (status_line.size() > 12 && status_line[12] != ' '))
      return std::unexpected("the proxy refused the tunnel: " + std::string(status_line));
    return {};
  }

  std::expected<void, std::string> start_tls(const Url& url) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return std::unexpected(ssl_error_text());
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_options(ctx, (SSL_OP_ALL & ~static_cast<uint64_t>(SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS)) |
                                 SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv3);
    if (SSL_CTX_set_cipher_list(ctx, cipher_list) != 1) return std::unexpected(ssl_error_text());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    http::add_trust_locations(SSL_CTX_get_cert_store(ctx));
    ssl = SSL_new(ctx);
    if (!ssl) return std::unexpected(ssl_error_text());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_address(url.host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) != 1)
        return std::unexpected("bad IP address");
    } else {
      if (X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size()) != 1)
        return std::unexpected("bad host name");
      if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1) return std::unexpected(ssl_error_text());
    }
    SSL_set_fd(ssl, fd);
    SigpipeGuard guard;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(ssl);
      if (r == 1)
        break;
      const int err = SSL_get_error(ssl, r);
      const bool waited = (err == SSL_ERROR_WANT_READ && wait_for(POLLIN)) ||
                          (err == SSL_ERROR_WANT_WRITE && wait_for(POLLOUT));
      if (!waited)
        return std::unexpected("TLS handshake: " + ssl_error_text());
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK) return std::unexpected("certificate not verified");
    return {};
  }

  std::expected<void, std::string> upgrade(const Url& url) {
    std::uint8_t nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) return std::unexpected("no random bytes");
    const std::string key = text::base64_encode(nonce);
    const std::string request = "GET " + url.path + " HTTP/1.1\r\nHost: " + url.authority +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                key + "\r\n\r\n";
    if (!write_all(text::as_bytes(request))) return std::unexpected("cannot send the upgrade request");

    std::string head;
    std::size_t end = std::string::npos;
    std::uint8_t buf[4096];
    while (end == std::string::npos) {
      if (head.size() > max_head_bytes) return std::unexpected("upgrade reply too long");
      const long r = read_some(buf, sizeof buf);
      if (r <= 0) return std::unexpected("connection ended during the upgrade");
      const std::size_t from = head.size() >= 3 ? head.size() - 3 : 0;
      head.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
      end = head.find("\r\n\r\n", from);
    }
    // Whatever came after the reply's head already belongs to the raw stream.
    pending.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
    pending_off = 0;
    head.resize(end + 4);
    return check_upgrade_reply(head, key);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::expected<std::unique_ptr<Connection>, std::string>
Connection::connect(std::string_view url_text, std::chrono::milliseconds io_timeout,
                    std::chrono::steady_clock::time_point deadline) {
  auto url = parse_url(url_text);
  if (!url) return std::unexpected(url.error());
  // The proxy that the environment names for this address, as the HTTP client reads it.
  auto via = proxy::proxy_for(url->tls ? "wss" : "ws", url->host);
  if (!via) return std::unexpected("proxy: " + via.error());
  auto fd = *via ? connect_tcp((*via)->host, (*via)->port, io_timeout, deadline)
                 : connect_tcp(url->host, url->port, io_timeout, deadline);
  if (!fd) return std::unexpected(fd.error());
  auto impl = std::make_unique<Impl>();
  impl->fd = *fd;
  impl->io_timeout = io_timeout;
  impl->deadline = deadline;
  if (*via) {
    if (auto ok = impl->open_tunnel(**via, *url); !ok) return std::unexpected(ok.error());
  }
  if (url->tls) {
    if (auto ok = impl->start_tls(*url); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = impl->upgrade(*url); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::unique_ptr<Connection> Connection::adopt(int fd, Bytes pending) {
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->pending = std::move(pending);
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

bool Connection::write_all(std::span<const std::uint8_t> data) { return impl_->write_all(data); }
bool Connection::read_exact(std::span<std::uint8_t> out) { return impl_->read_exact(out); }
void Connection::close() { impl_->close(); }
void Connection::drop() { impl_->drop(); }
bool Connection::past_deadline() const {
  return impl_->deadline_passed();
}

std::expected<Message, std::string> Connection::receive(Answers answers) {
  impl_->quiet = answers == Answers::withhold;
  auto message = impl_->receive();
  impl_->quiet = false;
  return message;
}

}  // namespace websocket
