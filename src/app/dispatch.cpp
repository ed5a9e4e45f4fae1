// Scheduling of command calls. Synchronous commands run one at a time, in delivery order, on one
// command thread of their own: a command that waits for the network never holds the window's
// thread, and the commands that rely on running one at a time (the media cache) still do.
#include "app/surface.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/plugin.h"
#include "platform/text/text.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace app {

namespace {

struct Registry {
  std::mutex lock;
  std::shared_ptr<AppState> state;
  shell::AppHandle* app = nullptr;
};

// Leaked on purpose, like the threads below: commands may still run while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

shell::AppHandle* registered_app() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  return r.app;
}

class CommandThread {
public:
  CommandThread() {
    std::thread([this] { work(); }).detach();
  }

  void post(std::function<void()> job) {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(job));
    ready_.notify_one();
  }

private:
  void work() {
    std::unique_lock g(lock_);
    while (true) {
      ready_.wait(g, [this] { return !queue_.empty(); });
      auto job = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      job(); // never throws: `execute` answers every failure
      job = nullptr;
      g.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

CommandThread& command_thread() {
  static CommandThread* t = new CommandThread;
  return *t;
}

// A rejection text must travel as JSON, so it has to be valid UTF-8.
std::string printable(std::string text) {
  return text::is_valid_utf8(text) ? text : std::string("(error text is not valid UTF-8)");
}

void answer(shell::Responder& responder, Answer&& a) {
  if (auto* v = std::get_if<json>(&a))
    responder.resolve(std::move(*v));
  else if (auto* b = std::get_if<shell::Bytes>(&a))
    responder.resolve_bytes(std::move(*b));
  else if (auto* r = std::get_if<shell::SealedBytes>(&a))
    responder.resolve_sealed(std::move(*r));
  else
    responder.reject(json(printable(std::move(std::get<Reject>(a).text))));
}

// Runs the body and answers the call, whatever the body does.
void execute(const CommandEntry& entry, shell::CommandRequest request) {
  std::shared_ptr<shell::Responder> responder = request.responder;
  Answer result;
  try {
    Call call(std::move(request), registered_state(), registered_app());
    result = entry.body(call);
  } catch (const std::exception& e) {
    result = Reject{"command " + std::string(entry.name) + " failed: " + e.what()};
  } catch (...) {
    result = Reject{"command " + std::string(entry.name) + " failed"};
  }
  if (!responder)
    return;
  try {
    answer(*responder, std::move(result));
  } catch (const std::exception& e) {
    // A value that cannot be sent (it does not serialise) still ends the call.
    responder->reject(
        json(printable("command " + std::string(entry.name) + " could not answer: " + e.what())));
  }
}

} // namespace

void dispatch_entry(const CommandEntry& entry, shell::CommandRequest&& request) {
  auto owned = std::make_shared<shell::CommandRequest>(std::move(request));
  if (entry.async) {
    // The worker only hands the body on: bodies wait on the network, and that waiting belongs
    // to the blocking pool so that the workers stay free.
    runtime::spawn([entry, owned] {
      runtime::spawn_blocking([entry, owned] { execute(entry, std::move(*owned)); });
    });
  } else {
    command_thread().post([entry, owned] { execute(entry, std::move(*owned)); });
  }
}

bool dispatch_command(shell::CommandRequest&& request) {
  const CommandEntry* entry = find_command(request.name);
  if (entry == nullptr)
    return false;
  dispatch_entry(*entry, std::move(request));
  return true;
}

bool invoke_handler(shell::CommandRequest&& request) {
  return dispatch_command(std::move(request));
}

void register_state(std::shared_ptr<AppState> state) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  r.state = std::move(state);
}

std::shared_ptr<AppState> registered_state() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  return r.state;
}

void register_app_handle(shell::AppHandle* app) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  r.app = app;
}

std::string unknown_command_text(std::string_view name) {
  // The shell's own wording, so that an unwritten body and an unknown name read the same.
  return shell::unknown_command(name);
}

} // namespace app
