// A small program on the real shell with a few commands of its own, for testing the window,
// the channel and the page-side modules apart from the application core.
//
//   TOVIK_TEST_HTTP_SCOPE  replaces the http module's URL scope (a test server's own port)
//   TOVIK_TEST_SETUP_FAIL  makes the setup hook fail with this text
//
// The command "menus" answers the entries of every menu that the window has shown, as their
// labels read (without mnemonic marks), so that a test can see what a context menu offers.
//
// Built with TOVIK_PLANTED_RACE (a CMake option, off by default), it carries a deliberate data
// race: a counter that a thread of its own and the command handler on the main loop, under the
// frames of WebKit and GLib, both write without a lock. The thread sanitizer run must report it.
#include "platform/shell/shell.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtk/gtk.h>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef TOVIK_PLANTED_RACE
int planted_race = 0;
#endif

// The labels of each menu shown so far, in order; written and read on the main thread.
std::vector<std::vector<std::string>> shown_menus;

gboolean record_menu(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
  if (!GTK_IS_MENU(widget))
    return TRUE;
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (!GTK_IS_MENU_ITEM(c->data) || GTK_IS_SEPARATOR_MENU_ITEM(c->data))
      continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    std::string text = label ? label : "";
    std::erase(text, '_');
    labels.push_back(std::move(text));
  }
  g_list_free(children);
  shown_menus.push_back(std::move(labels));
  return TRUE;
}

} // namespace

int main() {
#ifdef TOVIK_PLANTED_RACE
  std::thread([] { ++planted_race; }).detach();
#endif
  auto context = shell::generate_context();
  if (!context) {
    std::fprintf(stderr, "generated context failed: %s\n", context.error().c_str());
    return 101;
  }
  if (const char* scope = std::getenv("TOVIK_TEST_HTTP_SCOPE"))
    for (auto& p : context->permissions)
      if (p.module == "http") p.url_scopes = {scope};

  shell::AppHandle* app = nullptr;
  int calls = 0;
  static std::atomic<int> unanswered{0};
  static std::promise<void> answer_later_gate;
  static const std::shared_future<void> answer_later = answer_later_gate.get_future().share();
  static std::atomic<bool> answer_later_called{false};
  shell::Builder builder;
  builder.plugin(shell::os_plugin())
      .plugin(shell::http_plugin())
      .plugin(shell::store_plugin())
      .plugin(shell::opener_plugin())
      .invoke_handler([&app, &calls](shell::CommandRequest&& r) {
#ifdef TOVIK_PLANTED_RACE
        ++planted_race;
#endif
        auto& out = *r.responder;
        if (r.name == "get_device_id") {
          out.resolve("host-device-id");
        } else if (r.name == "echo") {
          if (auto* j = std::get_if<shell::json>(&r.payload)) out.resolve(*j);
          else out.resolve_bytes(std::get<shell::Bytes>(r.payload));
        } else if (r.name == "header") {
          auto h = r.header("uri");
          out.resolve(h ? shell::json(std::string(*h)) : shell::json(nullptr));
        } else if (r.name == "count") {
          out.resolve(++calls);
        } else if (r.name == "fail") {
          out.reject("it failed");
        } else if (r.name == "later") {
          // Answered from another thread after the handler has returned.
          std::thread([responder = r.responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            responder->resolve("later");
          }).detach();
        } else if (r.name == "echo_later") {
          // Bytes answered from another thread once `answer_later` has been called, for a page
          // that stops waiting.
          ++unanswered;
          std::thread([responder = r.responder, bytes = std::get<shell::Bytes>(r.payload)] {
            answer_later.wait();
            responder->resolve_bytes(bytes);
            --unanswered;
          }).detach();
        } else if (r.name == "answer_later") {
          if (!answer_later_called.exchange(true)) answer_later_gate.set_value();
          out.resolve(nullptr);
        } else if (r.name == "unanswered") {
          out.resolve(unanswered.load());
        } else if (r.name == "menus") {
          out.resolve(shown_menus);
        } else if (r.name == "drop") {
          // The responder goes away unanswered.
        } else if (r.name == "shutdown_app") {
          if (!app->request_exit(0)) app->exit_now(0);
          out.resolve(nullptr);
        } else if (r.name == "exit_now") {
          app->exit_now(1);
        } else {
          return false;
        }
        return true;
      })
      .setup([&app](shell::AppHandle& handle) -> std::expected<void, std::string> {
        app = &handle;
        g_type_class_ref(GTK_TYPE_MENU);
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, record_menu, nullptr,
                                   nullptr);
        if (const char* fail = std::getenv("TOVIK_TEST_SETUP_FAIL"))
          return std::unexpected(std::string(fail));
        return {};
      });
  auto code = builder.run(std::move(*context));
  if (!code) {
    std::fprintf(stderr, "cannot run the application: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
