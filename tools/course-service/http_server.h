// A small HTTP/1.1 server for the stand-in course service: plain or TLS, one thread per
// connection, keep-alive, bodies framed by Content-Length. A handler may take a connection over
// (the WebSocket upgrade of the key exchange).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace course {

using Bytes = std::vector<std::uint8_t>;

// One accepted connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // >0 bytes read, 0 at the end of the stream, -1 on an error.
  long read_some(std::uint8_t* out, std::size_t n);
  bool read_exact(std::uint8_t* out, std::size_t n);
  bool write_all(std::string_view data);
  bool write_all(const Bytes& data) {
    return write_all(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  // Drops the connection at once: no TLS close alert.
  void drop();

  // Bytes that arrived after the current request, served before the socket.
  std::string buffered;
  // The address the connection comes from, as text.
  std::string peer;

 private:
  int fd_;
  SSL* ssl_;
};

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  Bytes body;

  std::optional<std::string> header(std::string_view name) const;  // first match, any case
  std::optional<std::string> query_param(std::string_view key) const;
  std::string body_text() const { return {body.begin(), body.end()}; }
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response text(int status, std::string_view body, std::string content_type = "text/plain; charset=utf-8");
  static Response json(std::string_view body) { return text(200, body, "application/json"); }
};

// What a handler does with a request: answer it, or take the connection over (nothing more is
// read from it by the server afterwards).
struct Taken {};
using HandlerResult = std::variant<Response, Taken>;
using Handler = std::function<HandlerResult(const Request&, Stream&)>;

struct ServerOptions {
  std::vector<std::string> addresses{"127.0.0.1"};  // each bound with the same port
  std::uint16_t port = 0;                           // 0: a free port
  std::string cert_file;                            // TLS when both are given
  std::string key_file;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error text when that fails.
  std::optional<std::string> start();
  std::uint16_t port() const { return port_; }
  // Accepts until the process ends.
  void run();

 private:
  void serve(int fd);

  ServerOptions options_;
  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  std::vector<int> listeners_;
  std::uint16_t port_ = 0;
};

// The status line and headers of a reply, without the blank line that ends the head (so that a
// streamed reply can add its own framing headers).
std::string response_head(int status, const std::string& content_type,
                          const std::vector<std::pair<std::string, std::string>>& headers = {});
// A whole reply framed by Content-Length, as written to the connection.
std::string response_text(const Response& res);

// Reads one request head and its body from the stream; nothing at the end of the stream or on
// malformed input.
std::optional<Request> read_request(Stream& s);

}  // namespace course
