// The stand-in course service as a child process of a test, on loopback with a free port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"
#include "support/temp_dir.h"

namespace testsupport {

inline std::filesystem::path course_service_binary() {
  return std::filesystem::path(TOVIK_BINARY_DIR) / "tools/course-service/course-service";
}

class CourseService {
 public:
  // With `stderr_path`, the service's standard error (its log lines) goes to that file.
  explicit CourseService(std::vector<std::string> args = {}, std::string stderr_path = {}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // The service goes with the test, even when the test dies without its destructors.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      if (!stderr_path.empty()) {
        const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (err < 0) std::_Exit(126);
        ::dup2(err, 2);
      }
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> all{course_service_binary().string(), "--port", "0"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::_Exit(127);
    }
    ::close(out[1]);
    // The first line is "port N".
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("port ")) throw std::runtime_error("course-service did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~CourseService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CourseService(const CourseService&) = delete;
  CourseService& operator=(const CourseService&) = delete;

  int port() const { return port_; }
  std::string host(const std::string& name = "127.0.0.1") const { return name + ":" + std::to_string(port_); }

  // What the service received (its test log), through a plain request on 127.0.0.1.
  nlohmann::json requests(bool tls = false) const {
    auto r = http::http_get(std::string(tls ? "https" : "http") + "://" + (tls ? host("api.tovik.localhost") : host()) +
                            "/__test/requests");
    if (!r) throw std::runtime_error("no test log: " + r.error().message);
    return nlohmann::json::parse(r->body.begin(), r->body.end());
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A throw-away CA and certificates made by the service's make-certs script, once per test
// program; removed when the program ends.
class TestCerts {
 public:
  static const std::filesystem::path& dir() {
    static TestCerts certs;
    return certs.dir_.path();
  }
  static std::string ca() { return (dir() / "ca.pem").string(); }
  // Service arguments for TLS on both loopback addresses with the named certificate ("server"
  // for the service's names, "wrong" for an unrelated one).
  static std::vector<std::string> tls_args(const std::string& name = "server") {
    return {"--listen", "127.0.0.1", "--listen", "::1", "--cert", (dir() / (name + ".pem")).string(),
            "--key", (dir() / (name + ".key")).string()};
  }

 private:
  TestCerts() {
    const auto script = std::filesystem::path(TOVIK_SOURCE_DIR) / "tools/course-service/make-certs";
    if (std::system((script.string() + " '" + dir_.path().string() + "'").c_str()) != 0)
      throw std::runtime_error("make-certs failed");
  }
  support::TempDir dir_;
};

}  // namespace testsupport
