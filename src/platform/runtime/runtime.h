// The asynchronous task runtime: a few worker threads for command tasks and a pool for blocking
// work. Both are created on first use and live until the process ends.
#pragma once

#include <functional>

namespace runtime {

// Runs a task on one of the runtime's worker threads. Nobody waits for it.
void spawn(std::function<void()> task);

// Runs blocking work (network calls) on the blocking pool, so that workers stay free. The work
// itself carries on with whatever continuation it needs (answering a command, for instance).
void spawn_blocking(std::function<void()> work);

}  // namespace runtime
