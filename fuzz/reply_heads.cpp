// Replies of any bytes, served over loopback to the two HTTP readers: the core's client (its
// head watch decides whether a failure came before or after the head) and the page's http
// module (its header lines become the head that fetch_send answers, then the body in pieces).
// Both are driven through their public calls only, so each reply goes through the real
// transfer as the service's would.
#include "answers.h"
#include "fuzz.h"
#include "platform/http/http.h"
#include "platform/shell/plugin.h"

#include <arpa/inet.h>
#include <cctype>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using shell::json;
using namespace std::chrono_literals;

// A server on 127.0.0.1 that answers every request with the reply set last, then closes.
class Server {
public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/reply";
    std::thread([this] { serve(); }).detach();
  }
  const std::string& url() const { return url_; }
  void set(std::string_view reply) {
    std::lock_guard l(lock_);
    reply_.assign(reply);
  }

private:
  void serve() {
    for (;;) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      answer(c);
      ::close(c);
    }
  }
  void answer(int c) {
    // The request's head (a GET has nothing after it), then the reply.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (!readable(c))
        return;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0)
        return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard l(lock_);
      reply = reply_;
    }
    std::size_t done = 0;
    while (done < reply.size()) {
      const ssize_t n = ::send(c, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      done += static_cast<std::size_t>(n);
    }
    // The request has been read whole, so closing now ends the stream without a reset.
    ::shutdown(c, SHUT_WR);
  }
  static bool readable(int c) {
    pollfd p{c, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }

  int listener_ = -1;
  std::string url_;
  std::mutex lock_;
  std::string reply_;
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

class Host final : public shell::PluginHost {
public:
  const shell::Context& context() const override { return context_; }
  shell::AppHandle& app() override { std::abort(); }
  GtkWindow* window() const override { return nullptr; }
  std::optional<shell::ButtonPress> last_button_press() const override { return std::nullopt; }
  std::uint64_t listen(std::string) override { return 1; }
  void emit(std::string_view, const json&) override {}

private:
  shell::Context context_;
};

shell::PageModule& http_module() {
  static Host host;
  static shell::PageModule* module = [] {
    auto plugin = shell::http_plugin();
    auto* m = dynamic_cast<shell::PageModule*>(plugin.get());
    if (!m || !m->init(host))
      std::abort();
    plugin.release();
    return m;
  }();
  return *module;
}

// One call of the module, answered exactly once.
fuzz::Answers::Answer call(const std::string& name, json args) {
  auto answers = std::make_shared<fuzz::Answers>();
  http_module().call(shell::PluginCall{name, std::move(args), answers});
  // The time-out only guards a hang, which is a finding too: every reply here ends.
  const auto a = answers->wait(20s);
  fuzz::require(a.has_value());
  return *a;
}

// A status line, whose protocol name libcurl reads in any letter case.
bool has_status_line(std::string_view reply) {
  if (reply.size() < 5)
    return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(reply[i])) != "http/"[i])
      return false;
  return true;
}

// libcurl ends a head at a line that begins with a line end or a carriage return.
bool head_ended(std::string_view reply) {
  return reply.find("\n\r") != std::string_view::npos ||
         reply.find("\n\n") != std::string_view::npos;
}

// What a reader made of a reply it read to its end.
struct Reading {
  long status = 0;
  http::Bytes body;
};

// The core's client: a reply without a status line is no response; a failure after the head
// can only follow a head that ended.
std::optional<Reading> core_client(std::string_view reply) {
  static const auto client = *http::Client::create(5s);
  const http::Header close{"Connection", "close"};
  const auto r = client->request("GET", server().url(), {&close, 1}, {});
  if (!r) {
    if (r.error().kind == http::Error::Kind::body)
      fuzz::require(head_ended(reply));
    return std::nullopt;
  }
  fuzz::require(has_status_line(reply));
  // Only a final head is answered, with the status its own status line gave.
  fuzz::require(r->status >= 200 && r->status <= 999);
  fuzz::require(r->body.size() <= reply.size());
  return Reading{r->status, r->body};
}

// The page's http module: a head with a final status, then the body, read piece by piece.
std::optional<Reading> page_module(std::string_view reply) {
  const auto made =
      call("fetch", {{"url", server().url()},
                     {"headers", json::array({json::array({"Connection", "close"})})}});
  fuzz::require(made.kind == fuzz::Answers::Kind::resolved && made.value.is_number_unsigned());
  const auto rid = made.value.get<std::uint64_t>();
  const auto head = call("fetch_send", {{"rid", rid}});
  std::optional<Reading> body;
  if (head.kind == fuzz::Answers::Kind::resolved) {
    fuzz::require(has_status_line(reply) && head_ended(reply));
    const json& h = head.value;
    fuzz::require(h.at("rid") == rid && h.at("url") == server().url());
    const auto status = h.at("status").get<long>();
    fuzz::require(status >= 200 && status <= 999);
    fuzz::require(h.at("statusText").is_string() && h.at("headers").is_array());
    for (const auto& pair : h.at("headers"))
      fuzz::require(pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
                    pair[1].is_string() && !pair[0].get_ref<const std::string&>().empty());
    body.emplace();
    body->status = status;
    for (;;) {
      const auto piece = call("fetch_read_body", {{"rid", rid}});
      if (piece.kind != fuzz::Answers::Kind::bytes) {
        fuzz::require(piece.kind == fuzz::Answers::Kind::rejected && piece.value.is_string());
        body.reset();
        break;
      }
      if (piece.bytes.empty())
        break;
      body->body.insert(body->body.end(), piece.bytes.begin(), piece.bytes.end());
      fuzz::require(body->body.size() <= reply.size());
    }
  } else {
    fuzz::require(head.kind == fuzz::Answers::Kind::rejected && head.value.is_string());
  }
  // The request is gone once it ended; cancelling it again is refused, and never crashes.
  (void)call("fetch_cancel", {{"rid", rid}});
  return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = fuzz::text_of(data, size);
  server().set(reply);
  const auto core = core_client(reply);
  const auto page = page_module(reply);
  // Both readers take the same status and body from a reply that both read to its end.
  if (core && page) {
    fuzz::require(core->status == page->status);
    fuzz::require(core->body == page->body);
  }
  return 0;
}
