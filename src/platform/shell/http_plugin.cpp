// The http module: the page's own requests to the service (the AI chat stream), made by libcurl
// on a worker thread of each request. The head of the answer resolves fetch_send; the body then
// reaches the page piece by piece, as fast as it arrives, through fetch_read_body.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http/curl_proxy.h"
#include "platform/http/trust_store.h"
#include "platform/shell/plugin.h"

namespace shell {
namespace {

using Result = std::expected<json, std::string>;

// Pieces not yet read by the page beyond this size pause the transfer until the page catches up.
constexpr std::size_t max_buffered = 8 * 1024 * 1024;

// The system's trust store is curl's default; certificates named by SSL_CERT_FILE and
// SSL_CERT_DIR are trusted in addition, as by the core's other clients.
CURLcode add_env_trust(CURL*, void* ssl_ctx, void*) {
  http::add_environment_locations(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
  return CURLE_OK;
}

// A header name is an HTTP token; a value holds no control character but the tab. Anything else
// (a line end, a NUL that would cut the line short) would send a header the page did not ask for.
bool is_token(const std::string& s) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
  });
}
bool is_header_value(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

struct Transfer {
  // The request, fixed before the transfer starts.
  std::string method, url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::uint64_t rid = 0;

  std::mutex m;
  std::shared_ptr<Responder> head_waiter, read_waiter;
  bool head_sent = false;
  long status = 0;
  std::string status_text;
  json response_headers = json::array();
  std::string buffered;
  bool finished = false, paused = false, resume = false;
  std::optional<std::string> error;
  std::atomic<bool> cancelled{false};
  CURLM* multi = nullptr;  // valid while the worker runs, under m
};

struct Workers {
  std::mutex m;
  std::condition_variable idle;
  int running = 0;
};

class HttpPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "http"; }

  std::expected<void, std::string> init(PluginHost& host) override {
    host_ = &host;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("libcurl cannot start"));
    return {};
  }

  void call(PluginCall&& c) override {
    if (c.call == "fetch") {
      Result r = fetch(c.args);
      if (r) c.responder->resolve(std::move(*r));
      else c.responder->reject(r.error());
      return;
    }
    if (c.call != "fetch_send" && c.call != "fetch_read_body" && c.call != "fetch_cancel") {
      c.responder->reject(unknown_command("plugin:http|" + c.call));
      return;
    }
    const auto rid = c.args.find("rid");
    const auto it = rid != c.args.end() && rid->is_number_unsigned()
                        ? transfers_.find(rid->get<std::uint64_t>())
                        : transfers_.end();
    if (it == transfers_.end()) {
      c.responder->reject("no request with this rid");
      return;
    }
    auto t = it->second;
    if (c.call == "fetch_send") send(t, std::move(c.responder));
    else if (c.call == "fetch_read_body") read(t, std::move(c.responder));
    else {
      cancel(*t);
      transfers_.erase(it);
      c.responder->resolve(nullptr);
    }
  }

  void on_exit() override {
    for (auto& [rid, t] : transfers_) cancel(*t);
    transfers_.clear();
    // Transfers end promptly once cancelled; give them a moment so that none is cut off while
    // the process unwinds.
    std::unique_lock lock(workers_->m);
    workers_->idle.wait_for(lock, std::chrono::seconds(2), [&] { return workers_->running == 0; });
  }

 private:
  Result fetch(const json& a) {
    auto request = fetch_request(a);
    if (!request) return std::unexpected(request.error());
    auto t = std::make_shared<Transfer>();
    t->method = std::move(request->method);
    t->url = std::move(request->url);
    t->headers = std::move(request->headers);
    t->body = std::move(request->body);
    t->rid = next_rid_++;
    transfers_.emplace(t->rid, t);
    return t->rid;
  }

  void send(const std::shared_ptr<Transfer>& t, std::shared_ptr<Responder> r) {
    {
      std::lock_guard lock(t->m);
      if (t->head_waiter || t->head_sent || t->multi) {
        r->reject("the request has been sent already");
        return;
      }
      t->head_waiter = std::move(r);
    }
    {
      std::lock_guard lock(workers_->m);
      ++workers_->running;
    }
    std::thread([t, workers = workers_] {
      try {
        perform(*t);
      } catch (const std::exception& e) {
        std::lock_guard lock(t->m);
        t->finished = true;
        t->error = std::string("the request failed: ") + e.what();
      }
      std::lock_guard lock(workers->m);
      --workers->running;
      workers->idle.notify_all();
    }).detach();
  }

  void read(const std::shared_ptr<Transfer>& t, std::shared_ptr<Responder> r) {
    std::string piece;
    std::optional<std::string> error;
    bool end = false;
    {
      std::lock_guard lock(t->m);
      if (t->read_waiter) {
        r->reject("a read of this body is already waiting");
        return;
      }
      if (!t->buffered.empty()) {
        piece.swap(t->buffered);
        if (t->paused) {
          t->resume = true;
          if (t->multi) curl_multi_wakeup(t->multi);
        }
      } else if (t->finished) {
        error = t->error;
        end = true;
      } else {
        t->read_waiter = std::move(r);
        return;
      }
    }
    if (error) r->reject(*error);
    else r->resolve_bytes(Bytes(piece.begin(), piece.end()));
    if (end) transfers_.erase(t->rid);
  }

  static void cancel(Transfer& t) {
    std::shared_ptr<Responder> head, body;
    {
      std::lock_guard lock(t.m);
      t.cancelled = true;
      if (t.multi) curl_multi_wakeup(t.multi);
      head = std::move(t.head_waiter);
      body = std::move(t.read_waiter);
    }
    if (head) head->reject("the request was cancelled");
    if (body) body->reject("the request was cancelled");
  }

  // --- on the worker thread

  // libcurl's callbacks are C: a failure inside them ends the transfer instead of unwinding.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    try {
      return header_line(*static_cast<Transfer*>(user), data, size * n);
    } catch (...) {
      return 0;
    }
  }
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    try {
      return body_piece(*static_cast<Transfer*>(user), data, size * n);
    } catch (...) {
      return 0;
    }
  }

  static size_t header_line(Transfer& t, const char* data, size_t length) {
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::shared_ptr<Responder> waiter;
    json head;
    {
      std::lock_guard lock(t.m);
      if (line.starts_with("HTTP/")) {
        // A new head (after an interim answer): start over.
        t.response_headers = json::array();
        const auto sp1 = line.find(' ');
        const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        // The status code is the three digits after the protocol, as libcurl reads it; a line
        // without them has no status, and its head is never answered.
        t.status = 0;
        if (sp1 != std::string::npos && sp1 + 3 < line.size() &&
            std::all_of(line.begin() + static_cast<std::ptrdiff_t>(sp1) + 1,
                        line.begin() + static_cast<std::ptrdiff_t>(sp1) + 4,
                        [](char c) { return c >= '0' && c <= '9'; }))
          t.status = std::stol(line.substr(sp1 + 1, 3));
        t.status_text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
      } else if (!line.empty()) {
        // Only a line with a header name is a header: the page's Headers refuse any other, and
        // libcurl hands on whatever the reply holds.
        const auto colon = line.find(':');
        if (colon != std::string::npos && is_token(line.substr(0, colon))) {
          std::string value = line.substr(colon + 1);
          const auto first = value.find_first_not_of(" \t");
          value = first == std::string::npos ? "" : value.substr(first);
          t.response_headers.push_back(json::array({line.substr(0, colon), value}));
        }
      } else if (t.status >= 200 && !t.head_sent) {
        t.head_sent = true;
        waiter = std::move(t.head_waiter);
        head = {{"status", t.status},
                {"statusText", t.status_text},
                {"url", t.url},
                {"headers", t.response_headers},
                {"rid", t.rid}};
      }
    }
    if (waiter) waiter->resolve(std::move(head));
    return length;
  }

  static size_t body_piece(Transfer& t, const char* data, size_t length) {
    std::shared_ptr<Responder> waiter;
    std::string piece;
    {
      std::lock_guard lock(t.m);
      if (t.cancelled) return 0;
      if (t.buffered.size() >= max_buffered) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t.buffered.append(data, length);
      if (t.read_waiter) {
        waiter = std::move(t.read_waiter);
        piece.swap(t.buffered);
      }
    }
    if (waiter) waiter->resolve_bytes(Bytes(piece.begin(), piece.end()));
    return length;
  }

  static void perform(Transfer& t) {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* list = nullptr;
    for (const auto& [k, v] : t.headers)
      list = curl_slist_append(list, (k + (v.empty() ? ";" : ": " + v)).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could lead outside the addresses the page may reach, so it is not followed.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_env_trust);
    // The proxy the core's own clients use for the same address; a proxy that cannot be used
    // fails the request before anything is sent.
    auto routed = http::use_environment_proxy(easy, t.url);
    if (t.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.method != "GET" || t.body) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
      if (t.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body->data());
      }
    }
    curl_multi_add_handle(multi, easy);
    {
      std::lock_guard lock(t.m);
      t.multi = multi;
    }
    CURLcode result = CURLE_OK;
    bool done = !routed;
    while (!done && !t.cancelled) {
      int running = 0;
      curl_multi_perform(multi, &running);
      while (CURLMsg* msg = curl_multi_info_read(multi, &running)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      bool resume = false;
      {
        std::lock_guard lock(t.m);
        if (t.resume) {
          t.resume = t.paused = false;
          resume = true;
        }
      }
      if (resume) curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    {
      std::lock_guard lock(t.m);
      t.multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);

    std::shared_ptr<Responder> head, body;
    std::string piece;
    std::string error_text;
    {
      std::lock_guard lock(t.m);
      if (t.cancelled) return;
      t.finished = true;
      if (!routed || result != CURLE_OK) {
        error_text = std::string("the request failed: ") +
                     (routed ? curl_easy_strerror(result) : routed.error().c_str());
        t.error = error_text;
      }
      head = std::move(t.head_waiter);
      if (t.read_waiter) {
        body = std::move(t.read_waiter);
        piece.swap(t.buffered);
      }
    }
    if (head) head->reject(error_text.empty() ? "the answer had no head" : error_text);
    if (body) {
      if (!piece.empty() || error_text.empty()) body->resolve_bytes(Bytes(piece.begin(), piece.end()));
      else body->reject(error_text);
    }
  }

  std::map<std::uint64_t, std::shared_ptr<Transfer>> transfers_;
  std::uint64_t next_rid_ = 1;
  std::shared_ptr<Workers> workers_ = std::make_shared<Workers>();
};

}  // namespace

std::expected<FetchRequest, std::string> fetch_request(const json& a) {
  FetchRequest r;
  const auto method = a.find("method");
  r.method = method != a.end() && method->is_string() ? method->get<std::string>() : "GET";
  if (r.method.empty() || r.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
    return std::unexpected("not an HTTP method: " + r.method);
  const auto url = a.find("url");
  if (url == a.end() || !url->is_string())
    return std::unexpected(std::string("fetch needs the address as a text \"url\""));
  r.url = url->get<std::string>();
  if (!r.url.starts_with("https://") && !r.url.starts_with("http://"))
    return std::unexpected(std::string("only http and https addresses can be fetched"));
  if (auto h = a.find("headers"); h != a.end() && !h->is_null()) {
    if (!h->is_array()) return std::unexpected(std::string("headers are [name, value] pairs"));
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(std::string("headers are [name, value] pairs"));
      auto name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name) || !is_header_value(value))
        return std::unexpected("not a usable header: " + name);
      r.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto b = a.find("body"); b != a.end() && !b->is_null()) {
    std::string bytes;
    if (b->is_string()) {
      bytes = b->get<std::string>();
    } else if (b->is_array()) {
      for (const auto& v : *b) {
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255)
          return std::unexpected(std::string("the body is an array of bytes"));
        bytes.push_back(static_cast<char>(v.get<std::uint64_t>()));
      }
    } else {
      return std::unexpected(std::string("the body is an array of bytes"));
    }
    r.body = std::move(bytes);
  }
  return r;
}

std::unique_ptr<Plugin> http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell
