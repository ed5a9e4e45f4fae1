// Test doubles of the shell's answer channel and application handle, and small helpers.
#pragma once

#include "platform/shell/shell.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fakes {

using json = nlohmann::json;

// Records the one answer of a call; `wait` blocks until it has come.
class Responder final : public shell::Responder {
public:
  enum class Kind { none, value, bytes, rejected };

  void resolve(json v) override { set(Kind::value, std::move(v), {}); }
  void resolve_bytes(shell::Bytes b) override { set(Kind::bytes, nullptr, std::move(b)); }
  void reject(json v) override { set(Kind::rejected, std::move(v), {}); }

  void wait() {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return kind_ != Kind::none; });
  }
  bool answered() {
    std::lock_guard g(m_);
    return kind_ != Kind::none;
  }
  Kind kind() {
    wait();
    return kind_;
  }
  json value() {
    wait();
    return value_;
  }
  int answers() {
    std::lock_guard g(m_);
    return count_;
  }

  // Called under the answer's lock, in answer order, by whoever wants to see the order.
  std::function<void()> on_answer;

private:
  void set(Kind k, json v, shell::Bytes b) {
    std::lock_guard g(m_);
    ++count_;
    if (kind_ != Kind::none)
      return;
    kind_ = k;
    value_ = std::move(v);
    bytes_ = std::move(b);
    if (on_answer)
      on_answer();
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  Kind kind_ = Kind::none;
  json value_;
  shell::Bytes bytes_;
  int count_ = 0;
};

struct Exit {
  int code;
};

class AppHandle final : public shell::AppHandle {
public:
  bool loop_alive = true;
  std::vector<int> exit_requests;
  std::vector<std::string> args;
  std::filesystem::path program;

  bool request_exit(int code) override {
    exit_requests.push_back(code);
    return loop_alive;
  }
  // The real one ends the process; this one leaves by an exception the test can catch.
  [[noreturn]] void exit_now(int code) override { throw Exit{code}; }
  const std::vector<std::string>& restart_args() const override { return args; }
  const std::filesystem::path& restart_program() const override { return program; }
};

inline shell::CommandRequest request(std::string name, std::variant<json, shell::Bytes> payload,
                                     std::shared_ptr<shell::Responder> responder) {
  shell::CommandRequest r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  r.responder = std::move(responder);
  return r;
}

using support::TempDir;

// Sets an environment variable (or unsets it, for nothing) for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

} // namespace fakes
