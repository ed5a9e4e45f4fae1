#include "platform/http/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "platform/http/curl_proxy.h"
#include "platform/http/trust_store.h"

namespace http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The share handle's locks: one per kind of shared data, as libcurl asks.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// The system's store is loaded by libcurl itself; the certificates named by the environment
// are added on top of it.
CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void*) {
  add_environment_locations(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

// The sockets of a client's connections, so that a pooled connection can be looked at before a
// request goes out on it. libcurl hands out no socket at that moment, only the connection's
// addresses, by which the socket is found.
class Sockets {
public:
  void opened(curl_socket_t fd) {
    std::lock_guard g(lock_);
    http1_[fd] = false;
  }
  void closing(curl_socket_t fd) {
    std::lock_guard g(lock_);
    http1_.erase(fd);
  }
  // After a reply's head came on the socket: whether it was an HTTP/1 one.
  void answered(curl_socket_t fd, bool http1) {
    std::lock_guard g(lock_);
    if (const auto it = http1_.find(fd); it != http1_.end())
      it->second = http1;
  }
  // The socket connected from the local address to the remote one.
  std::optional<curl_socket_t> find(const char* remote_ip, int remote_port, const char* local_ip,
                                    int local_port) {
    std::lock_guard g(lock_);
    for (const auto& [fd, http1] : http1_)
      if (is_endpoint(fd, ::getpeername, remote_ip, remote_port) &&
          is_endpoint(fd, ::getsockname, local_ip, local_port))
        return fd;
    return std::nullopt;
  }
  // Whether the socket's last reply was an HTTP/1 one. An HTTP/1 connection carries nothing
  // between a reply and the next request; an HTTP/2 one has frames of its own (pings, settings).
  bool last_http1(curl_socket_t fd) {
    std::lock_guard g(lock_);
    const auto it = http1_.find(fd);
    return it != http1_.end() && it->second;
  }

private:
  using NameOf = int (*)(int, sockaddr*, socklen_t*);
  static bool is_endpoint(curl_socket_t fd, NameOf name_of, const char* ip, int port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (name_of(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    if (a.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(a);
      in_addr want{};
      return ntohs(in.sin_port) == port && inet_pton(AF_INET, ip, &want) == 1 &&
             want.s_addr == in.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
      in6_addr want{};
      return ntohs(in6.sin6_port) == port && inet_pton(AF_INET6, ip, &want) == 1 &&
             std::memcmp(&want, &in6.sin6_addr, sizeof want) == 0;
    }
    return false;
  }

  std::mutex lock_;
  std::map<curl_socket_t, bool> http1_;
};

int on_socket_opened(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN)
    static_cast<Sockets*>(user)->opened(fd);
  return CURL_SOCKOPT_OK;
}

int on_socket_closing(void* user, curl_socket_t fd) {
  static_cast<Sockets*>(user)->closing(fd);
  return ::close(fd);
}

// Whether bytes (or the stream's end) wait unread on a socket.
bool holds_unread(curl_socket_t fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

struct Transfer {
  CURL* easy = nullptr;
  Sockets* sockets = nullptr;
  // The connection's socket, once the request is about to go out on it, and whether that
  // connection served an earlier request.
  std::optional<curl_socket_t> socket;
  bool reused = false;
  // The pooled connection held bytes that no request of ours asked for: the request was not
  // sent on it.
  bool stale = false;
  Response response;
  long head_status = 0;
  bool head_done = false;
  // Whether the next header line is a status line: the first line of the reply, and the first
  // after an interim reply's head.
  bool expect_status = true;
  bool bad_status_line = false;
  // What the head of the reply being read says about its body's end. An HTTP/1 reply's body
  // ends at its declared length, at its last chunk, or (HTTP/1.0, or "Connection: close") with
  // the connection; HTTP/2 frames mark the end themselves.
  bool http1 = false;
  bool http10 = false;
  bool has_length = false;
  bool chunked = false;
  bool closes = false;
  // The body length the head declared, and whether its Content-Length lines fail to give one.
  std::optional<std::uint64_t> length;
  bool bad_length = false;
};

bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  return value;
}

// Whether a header value's last transfer coding is "chunked" (any letter case).
bool ends_chunked(std::string_view value) {
  const auto comma = value.rfind(',');
  if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
  value = trim(value);
  return value.size() == 7 && iequals_prefix(value, "chunked");
}

// Whether a Connection header's list of options holds "close" (any letter case).
bool has_close(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view option = trim(value.substr(0, comma));
    if (option.size() == 5 && iequals_prefix(option, "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The body length a Content-Length value gives: one decimal number, or a list of copies of one
// number, which is what an intermediary makes of repeated lines. Anything else gives none: a
// sign, a letter, a space inside the number, an empty list element, numbers that differ, or a
// number beyond what a transfer can count (libcurl counts in signed 64 bits).
std::optional<std::uint64_t> read_content_length(std::string_view value) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  std::optional<std::uint64_t> length;
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    if (item.empty())
      return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : item) {
      if (!is_digit(c))
        return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (most - digit) / 10)
        return std::nullopt;
      n = n * 10 + digit;
    }
    if (length && *length != n)
      return std::nullopt;
    length = n;
    if (comma == std::string_view::npos)
      return length;
    value.remove_prefix(comma + 1);
  }
}

// The one reading of a status line that the client knows: "HTTP/", a version of one digit or
// of a digit, a dot and a digit, a space and three digits, then a space or the line's end. The
// status code reported is the one read here, so that what decides where the head ends is also
// what the caller is told.
struct StatusLine {
  long status = 0;
  char major = 0;
  char minor = 0;  // the digit after the dot, or '\0' when the version has none
};

std::optional<StatusLine> read_status_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  line.remove_prefix(5);
  StatusLine s;
  if (line.empty() || !is_digit(line[0])) return std::nullopt;
  s.major = line[0];
  line.remove_prefix(1);
  if (line.size() >= 2 && line[0] == '.' && is_digit(line[1])) {
    s.minor = line[1];
    line.remove_prefix(2);
  }
  if (line.size() < 4 || line[0] != ' ' || !is_digit(line[1]) || !is_digit(line[2]) ||
      !is_digit(line[3]) || (line.size() > 4 && line[4] != ' '))
    return std::nullopt;
  s.status = (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->response.body.insert(t->response.body.end(), reinterpret_cast<std::uint8_t*>(data),
                          reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

// Watches the reply's head so that a failure afterwards can be told apart from no response at
// all: the head is complete at the blank line after a final (non-1xx) status line. Each status
// line starts a new head (an interim reply's comes first). A status line that does not read as
// one leaves the head unfinished, so the reply is no response. Lines after the final head are
// the trailer of a chunked body and say nothing about the head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (t->head_done || t->bad_status_line) return n;
  if (t->expect_status) {
    t->expect_status = false;
    const auto status = read_status_line(line);
    if (!status) {
      t->bad_status_line = true;
      return n;
    }
    t->head_status = status->status;
    t->http1 = status->major == '1';
    t->http10 = t->http1 && status->minor == '0';
    t->has_length = false;
    t->chunked = false;
    t->closes = false;
    t->length.reset();
    t->bad_length = false;
  } else if (line == "\r\n" || line == "\n") {
    if (t->head_status >= 200) {
      t->head_done = true;
      // Lengths that differ, or one that is no number, leave the body's end unknown: the reply
      // is refused here, before libcurl reads its body by one of them.
      if (t->bad_length)
        return 0;
    } else {
      t->expect_status = true;
    }
  } else if (iequals_prefix(line, "content-length:")) {
    t->has_length = true;
    const auto length = read_content_length(line.substr(15));
    if (!length || (t->length && *t->length != *length))
      t->bad_length = true;
    else
      t->length = length;
  } else if (iequals_prefix(line, "transfer-encoding:")) {
    t->chunked = ends_chunked(line.substr(18));
  } else if (iequals_prefix(line, "connection:")) {
    t->closes = t->closes || has_close(line.substr(11));
  }
  return n;
}

// libcurl takes a reply whose connection ends inside its head for a whole one, which it is not.
// A body without a declared end is whole only where HTTP/1 lets the connection's end close it:
// in an HTTP/1.0 reply, or in one that says it closes the connection; elsewhere a cut could
// not be told from the end.
std::expected<void, Error> check_reply_ended(const Transfer& t, std::string_view method) {
  if (t.bad_status_line)
    return std::unexpected(Error{Error::Kind::no_response,
                                 "the reply's status line is not HTTP/<version> <three digits>"});
  if (!t.head_done)
    return std::unexpected(Error{Error::Kind::no_response, "the reply ended inside its head"});
  const bool bodiless = t.head_status == 204 || t.head_status == 304 || method == "HEAD";
  const bool ends_with_connection = t.http10 || t.closes;
  if (t.http1 && !bodiless && !t.has_length && !t.chunked && !ends_with_connection)
    return std::unexpected(Error{Error::Kind::body, "the reply's body has no declared length"});
  return {};
}

// Called once the request's connection is ready and before the request goes out on it. A pooled
// connection that holds unread bytes (a reply the service sent unasked, such as a time-out reply
// to an idle connection, or anything else) or whose stream ended is not used: whatever it holds
// would be read as this request's reply. The transfer ends unsent, and its connection with it.
int on_prereq(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto* t = static_cast<Transfer*>(user);
  t->socket = t->sockets->find(remote_ip, remote_port, local_ip, local_port);
  long connects = 0;
  curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
  t->reused = connects == 0;
  if (t->reused && t->socket && t->sockets->last_http1(*t->socket) && holds_unread(*t->socket)) {
    t->stale = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

bool header_text_ok(std::string_view s, bool is_name) {
  for (const unsigned char c : s) {
    if (c == '\t' && !is_name) continue;
    if (c < 0x20 || c == 0x7f) return false;
    if (is_name && (c == ':' || c == ' ' || c == ';')) return false;
  }
  return !is_name || !s.empty();
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct Client::Impl {
  std::chrono::milliseconds timeout;
  CURLSH* share = nullptr;
  ShareLocks locks;
  Sockets sockets;

  ~Impl() {
    if (share)
      curl_share_cleanup(share);
  }

  // One transfer of the request; its failure when it cannot be started.
  std::expected<CURLcode, Error> perform(Transfer& t, std::string_view method,
                                         const std::string& url, curl_slist* headers,
                                         std::span<const std::uint8_t> body, bool fresh,
                                         std::chrono::milliseconds time_left, char* errbuf);
};

// Each request has an easy handle of its own; the share handle gives every one of them the
// pooled connections, name lookups and TLS sessions. A handle is not reused: libcurl keeps a
// reference to the last header of a handle's previous reply, which a reply that begins with a
// continuation line would reach after that header was freed.
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::expected<std::shared_ptr<Client>, std::string> Client::create(std::chrono::milliseconds timeout) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
    return std::unexpected("HTTP client: libcurl has no TLS support");
  auto impl = std::make_unique<Impl>();
  impl->timeout = timeout;
  impl->share = curl_share_init();
  if (!impl->share) return std::unexpected("HTTP client: cannot create the share handle");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, &impl->locks);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

std::expected<Response, Error> Client::request(std::string_view method, const std::string& url,
                                               std::span<const Header> headers,
                                               std::span<const std::uint8_t> body) {
  SList list;
  for (const Header& h : headers) {
    if (!header_text_ok(h.name, true) || !header_text_ok(h.value, false))
      return std::unexpected(Error{Error::Kind::no_response, "invalid header value for " + h.name});
    // libcurl drops a header written as "Name:" with nothing after it; "Name;" sends it empty.
    if (!list.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return std::unexpected(Error{Error::Kind::no_response, "out of memory"});
  }
  // Nothing of libcurl's own beyond what HTTP needs (Host, Content-Length).
  for (const char* off : {"Accept:", "Expect:", "Content-Type:"})
    if (!list.add(off)) return std::unexpected(Error{Error::Kind::no_response, "out of memory"});

  // A reply that cannot be this request's, found on a pooled connection, sends the request
  // once more on a new connection, within the same time-out.
  const auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  for (bool fresh = false;; fresh = true) {
    const auto time_left = std::max(std::chrono::milliseconds(1),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()));
    Transfer t;
    t.sockets = &impl_->sockets;
    char errbuf[CURL_ERROR_SIZE] = {};
    const auto rc = impl_->perform(t, method, url, list.list, body, fresh, time_left, errbuf);
    if (!rc)
      return std::unexpected(rc.error());
    if (t.stale && !fresh)
      continue;
    if (t.socket && t.head_done)
      impl_->sockets.answered(*t.socket, t.http1);

    if (*rc != CURLE_OK) {
      std::string message = curl_easy_strerror(*rc);
      if (t.bad_length)
        message = "the reply's Content-Length is not one decimal number";
      else if (errbuf[0])
        message += std::string(": ") + errbuf;
      return std::unexpected(
          Error{t.head_done ? Error::Kind::body : Error::Kind::no_response, std::move(message)});
    }
    if (auto ended = check_reply_ended(t, method); !ended)
      return std::unexpected(ended.error());
    // A time-out reply on a pooled connection says the service dropped the connection without
    // taking the request (it may have crossed the request on its way): HTTP lets the request
    // go again.
    if (t.reused && t.head_status == 408 && !fresh)
      continue;
    t.response.status = t.head_status;
    return std::move(t.response);
  }
}

std::expected<CURLcode, Error>
Client::Impl::perform(Transfer& t, std::string_view method, const std::string& url,
                      curl_slist* headers, std::span<const std::uint8_t> body, bool fresh,
                      std::chrono::milliseconds time_left, char* errbuf) {
  Easy easy;
  CURL* h = easy.h;
  if (!h)
    return std::unexpected(Error{Error::Kind::no_response, "cannot create a request handle"});
  t.easy = h;
  const std::string method_text(method);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_opened);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &sockets);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_socket_closing);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  if (fresh)
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (auto routed = use_environment_proxy(h, url); !routed)
    return std::unexpected(Error{Error::Kind::no_response, routed.error()});
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                     body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  const CURLcode rc = curl_easy_perform(h);
  t.easy = nullptr;
  return rc;
}

std::expected<Response, Error> http_get(const std::string& url) {
  auto client = Client::create();
  if (!client) return std::unexpected(Error{Error::Kind::no_response, client.error()});
  return (*client)->get(url);
}

}  // namespace http
