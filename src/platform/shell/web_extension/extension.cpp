// The web-process side of the command channel. It offers the page one entry,
// window.__TOVIK_CHANNEL__.call(name, body, headers, done), and only in the main frame of the
// application's own origin: other frames, and the main frame once it shows anything else, never
// see it, and a reference kept from before a navigation stops working. A call becomes one user
// message to the web view; raw bytes in either direction travel in a sealed shared-memory region
// of their own instead of inside the message.
#include "platform/shell/channel_message.h"

#include <cstdint>
#include <gio/gunixfdlist.h>
#include <malloc.h>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <string_view>
#include <webkit2/webkit-web-extension.h>

namespace {

namespace wire = shell::wire;

WebKitWebExtension* extension = nullptr;
std::string origin;

bool is_own_address(const char* uri) {
  if (!uri || origin.empty())
    return false;
  const std::string_view u(uri);
  return u == origin ||
         (u.starts_with(origin) && u.size() > origin.size() && u[origin.size()] == '/');
}

// The page of a call or an answer, while the script context it belongs to is still the one of
// the page's main frame and that frame shows the page's own origin. A context of a document the
// frame has left (a reference kept elsewhere, an answer arriving after a reload) gets nothing.
WebKitWebPage* current_page(guint64 page_id, GWeakRef* frame_ref, JSCContext* context) {
  WebKitWebPage* page = webkit_web_extension_get_page(extension, page_id);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(frame_ref));
  if (!page || !frame) {
    if (frame)
      g_object_unref(frame);
    return nullptr;
  }
  bool same = false;
  if (webkit_frame_is_main_frame(frame) && is_own_address(webkit_frame_get_uri(frame))) {
    JSCContext* shown = webkit_frame_get_js_context(frame);
    same = shown == context;
    if (shown)
      g_object_unref(shown);
  }
  g_object_unref(frame);
  return same ? page : nullptr;
}

// The page's entry. It keeps the document's own ArrayBuffer constructor, taken before any script
// of the page ran, so that a page script cannot change what an answer's bytes land in.
struct Entry {
  guint64 page_id;
  GWeakRef frame;
  JSCValue* array_buffer;
  Entry(guint64 page, WebKitFrame* main, JSCValue* constructor)
      : page_id(page), array_buffer(constructor) {
    g_weak_ref_init(&frame, main);
  }
  ~Entry() {
    g_weak_ref_clear(&frame);
    g_object_unref(array_buffer);
  }
};

struct Pending {
  guint64 page_id;
  GWeakRef frame;
  JSCValue* done;
  JSCValue* array_buffer;
  Pending(const Entry& entry, JSCValue* callback)
      : page_id(entry.page_id), done(JSC_VALUE(g_object_ref(callback))),
        array_buffer(JSC_VALUE(g_object_ref(entry.array_buffer))) {
    auto* main = g_weak_ref_get(const_cast<GWeakRef*>(&entry.frame));
    g_weak_ref_init(&frame, main);
    if (main)
      g_object_unref(main);
  }
  ~Pending() {
    g_weak_ref_clear(&frame);
    g_object_unref(done);
    g_object_unref(array_buffer);
  }
};

void call_done(JSCValue* done, guint status, JSCValue* value) {
  JSCValue* result =
      jsc_value_function_call(done, G_TYPE_UINT, status, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result)
    g_object_unref(result);
  // An exception in the page's own callback is the page's business, not the channel's.
  jsc_context_clear_exception(jsc_value_get_context(done));
}

void call_done_text(JSCValue* done, guint status, const char* text) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(done), text);
  call_done(done, status, value);
  g_object_unref(value);
}

// The raw byte answer as a new ArrayBuffer of the page, read from the region in one copy. (The
// engine keeps array buffers in memory of its own, so the region cannot itself become one.)
JSCValue* array_buffer_of(JSCValue* constructor, int fd, std::string& error) {
  auto size = wire::sealed_size(fd);
  if (!size) {
    error = size.error();
    return nullptr;
  }
  JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE,
                                                static_cast<double>(*size), G_TYPE_NONE);
  gsize length = 0;
  auto* data = buffer && jsc_value_is_array_buffer(buffer)
                   ? static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer, &length))
                   : nullptr;
  if (!buffer || length != *size || (*size > 0 && !data)) {
    if (buffer)
      g_object_unref(buffer);
    jsc_context_clear_exception(jsc_value_get_context(constructor));
    error = "no memory for the answer's bytes";
    return nullptr;
  }
  if (auto read = wire::read_into(fd, {data, *size}); !read) {
    g_object_unref(buffer);
    error = read.error();
    return nullptr;
  }
  return buffer;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // The page has moved on: the answer, and the region with it, is simply let go.
  if (!current_page(pending->page_id, &pending->frame, jsc_value_get_context(pending->done))) {
    if (error)
      g_error_free(error);
    if (reply)
      g_object_unref(reply);
    return;
  }
  if (!reply) {
    call_done_text(pending->done, 0, error ? error->message : "the command channel failed");
    if (error)
      g_error_free(error);
    return;
  }
  auto answer =
      wire::read_answer(webkit_user_message_get_parameters(reply), webkit_user_message_get_fd_list(reply));
  if (!answer) {
    call_done_text(pending->done, 0, answer.error().c_str());
  } else if (answer->region) {
    std::string why;
    JSCValue* bytes = array_buffer_of(pending->array_buffer, answer->region->get(), why);
    if (bytes) {
      call_done(pending->done, answer->status, bytes);
      g_object_unref(bytes);
    } else {
      call_done_text(pending->done, 0, why.empty() ? wire::answer_bytes_missing : why.c_str());
    }
  } else {
    call_done_text(pending->done, answer->status, answer->text.c_str());
  }
  g_object_unref(reply);
}

void throw_error(JSCContext* context, const char* text) {
  jsc_context_throw_with_name(context, "TypeError", text);
}

// The value as UTF-8 text; a lone surrogate of the page's string is mended, since the message
// carries only valid UTF-8.
std::string string_of(JSCValue* value) {
  char* s = jsc_value_to_string(value);
  std::string out;
  if (s && g_utf8_validate(s, -1, nullptr)) {
    out = s;
  } else if (s) {
    char* valid = g_utf8_make_valid(s, -1);
    out = valid;
    g_free(valid);
  }
  g_free(s);
  return out;
}

// The bytes of an ArrayBuffer or a typed array; empty span and false for anything else.
bool bytes_of(JSCValue* value, std::span<const std::uint8_t>& out) {
  gsize size = 0;
  if (jsc_value_is_array_buffer(value)) {
    auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(value, &size));
    out = {data, data ? size : 0};
    return true;
  }
  if (jsc_value_is_typed_array(value)) {
    gsize length = 0;
    auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &length));
    size = jsc_value_typed_array_get_size(value);
    out = {data, data ? size : 0};
    return true;
  }
  return false;
}

// call(name, body, headers, done): body is the JSON text of the arguments or the raw bytes;
// headers an array of [name, value]; done(status, answer) is called once with the answer's JSON
// text or its bytes (status 0: the channel itself failed, the answer is the reason).
void on_call(GPtrArray* args, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page = current_page(entry->page_id, &entry->frame, context);
  if (!page) {
    throw_error(context, "the command channel is not open to this page");
    return;
  }
  if (args->len < 4) {
    throw_error(context, "call(name, body, headers, done)");
    return;
  }
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* headers = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
  if (!jsc_value_is_string(name) || !jsc_value_is_array(headers) || !jsc_value_is_function(done)) {
    throw_error(context, "call(name, body, headers, done)");
    return;
  }

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
  JSCValue* length_value = jsc_value_object_get_property(headers, "length");
  const auto length = jsc_value_to_int32(length_value);
  g_object_unref(length_value);
  for (gint32 i = 0; i < length; ++i) {
    JSCValue* pair = jsc_value_object_get_property_at_index(headers, static_cast<guint>(i));
    JSCValue* key = jsc_value_object_get_property_at_index(pair, 0);
    JSCValue* value = jsc_value_object_get_property_at_index(pair, 1);
    g_variant_builder_add(&list, "(ss)", string_of(key).c_str(), string_of(value).c_str());
    g_object_unref(value);
    g_object_unref(key);
    g_object_unref(pair);
  }

  std::string json_text;
  GUnixFDList* fds = nullptr;
  std::span<const std::uint8_t> bytes;
  if (jsc_value_is_string(body)) {
    json_text = string_of(body);
  } else if (bytes_of(body, bytes)) {
    auto region = wire::region_of(bytes);
    if (!region) {
      g_variant_builder_clear(&list);
      throw_error(context, region.error().c_str());
      return;
    }
    const int fd = region->release();
    fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
  } else {
    g_variant_builder_clear(&list);
    throw_error(context, "a command body is JSON text or bytes");
    return;
  }
  const std::string command = string_of(name);
  GVariant* params = g_variant_new(wire::call_format, command.c_str(), &list, json_text.c_str());
  WebKitUserMessage* message =
      fds ? webkit_user_message_new_with_fd_list(wire::call_message, params, fds)
          : webkit_user_message_new(wire::call_message, params);
  if (fds)
    g_object_unref(fds);
  auto* pending = new Pending(*entry, done);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

// How long after a release the C heap is trimmed: by then the media framework has finished
// taking the closed screen's pipeline apart on its own threads.
constexpr guint trim_delay_ms = 1000;
guint trim_source = 0;

// release(): the page has just let go of a large part of what it held (a closed video screen
// with its media element, pipeline and buffers). The C heap keeps what the media framework freed
// for its own reuse, in every arena its streaming threads used; after a playback that is tens of
// megabytes which the page may never need again. A moment later the heap gives its free pages
// back to the system. Releases within the delay share one trim.
void on_release(GPtrArray*, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  JSCContext* context = jsc_context_get_current();
  if (!current_page(entry->page_id, &entry->frame, context)) {
    throw_error(context, "the command channel is not open to this page");
    return;
  }
  if (trim_source == 0)
    trim_source = g_timeout_add(
        trim_delay_ms,
        [](gpointer) -> gboolean {
          trim_source = 0;
          // The trim walks every arena and can take a while; the page's thread goes on meanwhile.
          std::thread([] { malloc_trim(0); }).detach();
          return G_SOURCE_REMOVE;
        },
        nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame))
    return;
  const guint64 page_id = webkit_web_page_get_id(page);
  if (!is_own_address(webkit_frame_get_uri(frame)))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* array_buffer = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* call = jsc_value_new_function_variadic(
      context, "call", G_CALLBACK(on_call), new Entry(page_id, frame, array_buffer),
      [](gpointer p) { delete static_cast<Entry*>(p); }, G_TYPE_NONE);
  JSCValue* release = jsc_value_new_function_variadic(
      context, "release", G_CALLBACK(on_release),
      new Entry(page_id, frame, JSC_VALUE(g_object_ref(array_buffer))),
      [](gpointer p) { delete static_cast<Entry*>(p); }, G_TYPE_NONE);
  JSCValue* channel = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(channel, "call", call);
  jsc_value_object_set_property(channel, "release", release);
  g_object_unref(release);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, wire::page_entry, channel);
  g_object_unref(global);
  g_object_unref(channel);
  g_object_unref(call);
  g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* ext, const GVariant* data) {
  extension = ext;
  auto* init = const_cast<GVariant*>(data);
  if (init && g_variant_is_of_type(init, G_VARIANT_TYPE(wire::init_format))) {
    const char* o = nullptr;
    g_variant_get(init, "(&s)", &o);
    origin = o ? o : "";
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
