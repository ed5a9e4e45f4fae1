// A loopback HTTPS server for the tests, with a throw-away certificate authority that the
// program is told to trust through SSL_CERT_FILE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// One answer in progress: the handler writes the head and the pieces of the body.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const std::string& path() const = 0;
  // Writes raw bytes; false when the client has gone.
  virtual bool write(const std::string& bytes) = 0;
  // Writes one piece of a chunked body.
  bool chunk(const std::string& piece);
  // Blocks until the client closes the connection (or the server stops); true if it did.
  virtual bool wait_closed() = 0;
};

class TlsServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  // Listens on 127.0.0.1 and ::1 on one free port; `dir` receives the CA's certificate.
  TlsServer(const std::filesystem::path& dir, Handler handler);
  ~TlsServer();
  int port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int connections() const { return connections_.load(); }

 private:
  void serve(int fd);
  struct Tls;
  std::unique_ptr<Tls> tls_;
  Handler handler_;
  std::vector<int> listeners_;
  int port_ = 0;
  std::filesystem::path ca_file_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
};

// A gate that a test opens step by step: the server waits at each step until the test lets it
// through, so the test knows what the client has seen at that point.
class Steps {
 public:
  void allow() {
    std::lock_guard lock(m_);
    ++allowed_;
    cv_.notify_all();
  }
  bool wait(int step) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return allowed_ >= step; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int allowed_ = 0;
};

}  // namespace e2e
