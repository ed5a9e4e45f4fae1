/*
 * Implements the HTTP/1.1 server declared in the header over POSIX sockets and OpenSSL. start
 * opens one listening socket per configured address and, when a certificate is set, builds the TLS
 * context. run polls the listeners and hands each accepted socket to serve on its own detached
 * thread. serve wraps the socket in a Stream and loops through read_request, the handler and
 * response_text until the peer closes, a read or write fails, the handler takes the connection, or
 * the request asks for Connection: close. read_request leaves any bytes past the body in
 * Stream::buffered, and read_some returns those first on the next pass.
 */
#include "course-service/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace course {
namespace {

// Limit on the collected head. The check runs before each read, so a head can grow up to one
// 8192-byte buffer past this limit before it is refused.
constexpr std::size_t max_head = 64 * 1024;
// A larger declared Content-Length fails the request before the rest of the body is read.
constexpr std::size_t max_body = 256 * 1024 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Strips spaces and tabs from both ends, but strips a carriage return only from the end, where a
// header value's stray CR would sit.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Any status not listed gets the generic word, so the status line keeps its three parts.
const char* reason(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

int percent_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form-encoded query piece: '+' becomes a space and %XY becomes one byte, so "a%2Fb+c"
// gives "a/b c". A '%' not followed by two hex digits is copied as it stands, so "100%" stays
// "100%".
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && percent_value(s[i + 1]) >= 0 && percent_value(s[i + 2]) >= 0) {
      out += static_cast<char>(percent_value(s[i + 1]) * 16 + percent_value(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Stream::~Stream() { drop(); }

// Both handles are reset after release, so a second call does nothing, and later reads and writes
// see fd_ < 0 and fail.
void Stream::drop() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Leftover bytes in buffered are served before the socket, so a pipelined request that arrived
// with the previous one is kept. With TLS, a clean close and an underlying socket error both count
// as the end of the stream (0), and other TLS errors give -1. The length is capped at 2^30 because
// SSL_read takes an int.
long Stream::read_some(std::uint8_t* out, std::size_t n) {
  if (!buffered.empty()) {
    const std::size_t take = std::min(n, buffered.size());
    std::memcpy(out, buffered.data(), take);
    buffered.erase(0, take);
    return static_cast<long>(take);
  }
  if (fd_ < 0) return -1;
  if (ssl_) {
    const int r = SSL_read(ssl_, out, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return r;
    const int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? 0 : -1;
  }
  for (;;) {
    const ssize_t r = ::recv(fd_, out, n, 0);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

bool Stream::read_exact(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const long r = read_some(out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Loops because SSL_write and send may accept fewer bytes than asked. MSG_NOSIGNAL turns a write
// to a closed peer into an error return instead of SIGPIPE.
bool Stream::write_all(std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (fd_ < 0) return false;
    if (ssl_) {
      const int r = SSL_write(ssl_, data.data() + off, static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 30)));
      if (r <= 0) {
        ERR_clear_error();
        return false;
      }
      off += static_cast<std::size_t>(r);
    } else {
      const ssize_t r = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += static_cast<std::size_t>(r);
    }
  }
  return true;
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

// Walks the &-separated pairs and compares each URL-decoded key with key, and the first match
// wins. For the query "a&b=2", a gives "" (no '='), b gives "2" and c gives nothing.
std::optional<std::string> Request::query_param(std::string_view key) const {
  std::string_view q(query);
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    if (url_decode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Response Response::text(int status, std::string_view body, std::string content_type) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body.assign(body.begin(), body.end());
  return r;
}

std::optional<Request> read_request(Stream& s) {
  std::string head;
  std::size_t end = std::string::npos;
  std::uint8_t buf[8192];
  while (end == std::string::npos) {
    if (head.size() > max_head) return std::nullopt;
    const long r = s.read_some(buf, sizeof buf);
    if (r <= 0) return std::nullopt;
    // Searches again from three bytes before the new data, so a terminator split across two reads,
    // such as "\r\n\r" followed by "\n", is still found.
    const std::size_t from = head.size() >= 3 ? head.size() - 3 : 0;
    head.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r));
    end = head.find("\r\n\r\n", from);
  }
  std::string rest = head.substr(end + 4);
  // Keeps the CRLF that ends the last header line, so every line the loops below split off, the
  // last included, is followed by CRLF.
  head.resize(end + 2);

  Request req;
  std::string_view h(head);
  auto line_end = h.find("\r\n");
  const std::string_view line = h.substr(0, line_end);
  h.remove_prefix(line_end + 2);
  const auto sp1 = line.find(' ');
  // The target lies between the first and last spaces. The protocol word after the last space is
  // not checked, and a line with a single space is refused.
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const auto qm = req.target.find('?');
  req.path = req.target.substr(0, qm);
  if (qm != std::string::npos) req.query = req.target.substr(qm + 1);
  while (!h.empty()) {
    line_end = h.find("\r\n");
    const std::string_view l = h.substr(0, line_end);
    h.remove_prefix(line_end + 2);
    const auto colon = l.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    req.headers.emplace_back(std::string(l.substr(0, colon)), std::string(trim(l.substr(colon + 1))));
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) {
    try {
      length = std::stoull(*cl);
    } catch (...) {
      return std::nullopt;
    }
    if (length > max_body) return std::nullopt;
  }
  // With 10 bytes after the head and Content-Length 4, the body gets 4 bytes and 6 are buffered.
  // With Content-Length 16, all 10 bytes go to the body and read_exact fetches the other 6.
  // Without the header, length is 0 and everything is buffered.
  req.body.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(length, rest.size())));
  s.buffered = rest.size() > length ? rest.substr(length) : std::string();
  if (req.body.size() < length) {
    const std::size_t have = req.body.size();
    req.body.resize(length);
    if (!s.read_exact(req.body.data() + have, length - have)) return std::nullopt;
  }
  return req;
}

Server::Server(ServerOptions options, Handler handler) : options_(std::move(options)), handler_(std::move(handler)) {}

Server::~Server() {
  for (const int fd : listeners_) ::close(fd);
  if (ctx_) SSL_CTX_free(ctx_);
}

std::optional<std::string> Server::start() {
  if (!options_.cert_file.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, options_.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      return "cannot load the certificate or key";
  }
  // With port 0, the first address gets a free port, and every later address is bound to that same
  // number.
  std::uint16_t port = options_.port;
  for (const std::string& addr : options_.addresses) {
    const bool v6 = addr.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      // IPV6_V6ONLY stops the IPv6 listener from also claiming the IPv4 port, so an IPv4 address
      // in the list can bind the same port.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      if (inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr) != 1) return "bad address " + addr;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      if (inet_pton(AF_INET, addr.c_str(), &a->sin_addr) != 1) return "bad address " + addr;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      // A second address family that the machine lacks is no reason to give up the first.
      if (!listeners_.empty() && v6) continue;
      return "bind " + addr + ": " + err;
    }
    if (port == 0) {
      sockaddr_storage bound{};
      socklen_t blen = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
      port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    listeners_.push_back(fd);
  }
  port_ = port;
  return std::nullopt;
}

// Blocks for good and returns only when poll fails with something other than an interrupt. Each
// thread captures this, so the Server must outlive every connection.
void Server::run() {
  std::vector<pollfd> fds;
  for (const int fd : listeners_) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (auto& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      const int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([this, c] { serve(c); }).detach();
    }
  }
}

// Stops after the last header line. response_text adds Content-Length and the blank line.
std::string response_head(int status, const std::string& content_type,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  out += "Content-Type: " + content_type + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out;
}

std::string response_text(const Response& res) {
  std::string out = response_head(res.status, res.content_type, res.headers);
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
  out.append(res.body.begin(), res.body.end());
  return out;
}

void Server::serve(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A failed handshake ends before any Stream exists, so the SSL object and the socket are
    // released here by hand.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  // From here on the Stream owns fd and ssl and releases them when serve returns. This also
  // happens after Taken, once the handler is done with the connection.
  Stream stream(fd, ssl);
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  char text[INET6_ADDRSTRLEN] = {};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &from_len) == 0) {
    const bool v6 = from.ss_family == AF_INET6;
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&from);
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(&from);
    const void* a = v6 ? static_cast<const void*>(&a6->sin6_addr) : &a4->sin_addr;
    if (::inet_ntop(from.ss_family, a, text, sizeof text)) stream.peer = text;
  }
  for (;;) {
    auto req = read_request(stream);
    if (!req) return;
    HandlerResult result = handler_(*req, stream);
    if (std::holds_alternative<Taken>(result)) return;
    if (!stream.write_all(response_text(std::get<Response>(result)))) return;
    // Connection: close is honoured only after the reply has been written. Any other value, or no
    // header, keeps the connection open for the next request.
    const auto conn = req->header("Connection");
    if (conn && iequal(*conn, "close")) return;
  }
}

}  // namespace course
