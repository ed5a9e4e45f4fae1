/*
 * Sets up the process around the shell's event loop. It initialises the cryptography library once,
 * builds the shell's context on a separate thread with a large stack and waits for it, then
 * assembles the builder with its plugins, command handler and setup hook. It runs the loop and
 * ends the process with the loop's status. The context must be complete before `builder.run` takes
 * it, and `_Exit` follows the loop, so only the stdio flush runs after it.
 */
#include "app/run.h"

#include "app/setup.h"
#include "app/surface.h"
#include "platform/hydrogen/hydrogen.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace app {

namespace {

std::atomic<bool> crypto_ready{false};

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<std::expected<shell::Context, std::string>> result;
};

void* context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "tovik-context");
  auto* job = static_cast<ContextJob*>(arg);
  job->result = shell::generate_context();
  return nullptr;
}

} // namespace

bool init_crypto_library() {
  static std::once_flag once;
  // The once flag is used up even when hydro_init fails, so a failed initialisation is never
  // retried and later calls keep answering false.
  std::call_once(once, [] {
    if (hydro_init() >= 0)
      crypto_ready.store(true);
  });
  return crypto_ready.load();
}

bool crypto_library_ready() {
  return crypto_ready.load();
}

shell::Context build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  // An empty optional means the thread stored nothing; a held error carries the context's own
  // failure text.
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**job.result);
}

void run() {
  const int status = [] {
    shell::Builder builder;
    builder.plugin(shell::os_plugin())
        .plugin(shell::http_plugin())
        .plugin(shell::store_plugin())
        .plugin(shell::opener_plugin())
        .invoke_handler(invoke_handler)
        .setup(setup_app);
    auto code = builder.run(build_context());
    if (!code) {
      std::fprintf(stderr, "error while running the application: %s\n", code.error().c_str());
      return 1;
    }
    return *code;
  }();
  // The loop has delivered its exit event and the stores are written. Commands may still be
  // running on other threads, so the process ends without running static destructors under
  // their feet.
  std::fflush(nullptr);
  // _Exit does not flush stdio buffers, which is why every stream is flushed just before.
  std::_Exit(status);
}

} // namespace app
