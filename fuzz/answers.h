// The answer channel of a command call as a fuzz target sees it: every answer is counted, so
// that a call answered twice (or never) is a finding, and a target can wait for an answer that
// another thread gives.
#pragma once

#include "platform/shell/shell.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace fuzz {

class Answers final : public shell::Responder {
public:
  enum class Kind { resolved, bytes, rejected };
  struct Answer {
    Kind kind;
    shell::json value;
    shell::Bytes bytes;
  };

  void resolve(shell::json v) override { add({Kind::resolved, std::move(v), {}}); }
  void resolve_bytes(shell::Bytes b) override { add({Kind::bytes, nullptr, std::move(b)}); }
  void reject(shell::json v) override { add({Kind::rejected, std::move(v), {}}); }

  // The first answer, waiting up to the time given for it; nothing when none came.
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock l(lock_);
    cv_.wait_for(l, limit, [&] { return count_ > 0; });
    return first_;
  }
  std::size_t count() {
    std::lock_guard l(lock_);
    return count_;
  }

private:
  void add(Answer a) {
    std::lock_guard l(lock_);
    if (count_++ == 0)
      first_ = std::move(a);
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  std::optional<Answer> first_;
};

} // namespace fuzz
