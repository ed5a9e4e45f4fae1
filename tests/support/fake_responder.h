// A command call's answer channel that a test can wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/shell/shell.h"

namespace testsupport {

struct Resolved {
  nlohmann::json value;
};
struct ResolvedBytes {
  shell::Bytes bytes;
};
struct Rejected {
  nlohmann::json value;
};
using Outcome = std::variant<Resolved, ResolvedBytes, Rejected>;

class FakeResponder : public shell::Responder {
 public:
  void resolve(nlohmann::json v) override { set(Resolved{std::move(v)}); }
  void resolve_bytes(shell::Bytes b) override { set(ResolvedBytes{std::move(b)}); }
  void reject(nlohmann::json v) override { set(Rejected{std::move(v)}); }

  // Waits for the answer (the bodies answer within the HTTP time-out; this only guards a hang).
  Outcome wait() {
    std::unique_lock l(lock_);
    if (!cv_.wait_for(l, std::chrono::seconds(90), [&] { return outcome_.has_value(); }))
      return Rejected{"(no answer)"};
    return *outcome_;
  }

 private:
  void set(Outcome o) {
    std::lock_guard g(lock_);
    if (!outcome_) outcome_ = std::move(o);
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::optional<Outcome> outcome_;
};

}  // namespace testsupport
