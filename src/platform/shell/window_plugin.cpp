// The window module: the page's title bar and window buttons act on the GTK window.
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "platform/shell/plugin.h"

namespace shell {
namespace {

json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Describes a monitor in device pixels: GDK gives its geometry in logical units, so every edge and
// offset is multiplied by the monitor's scale, e.g. a 1920x1080 area at scale 2 reports 3840x2160.
// A null monitor becomes JSON null, and a monitor without a model name gets a null name.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(g.width * scale, g.height * scale)},
          {"position", point_json(g.x * scale, g.y * scale)},
          {"scaleFactor", scale}};
}

class WindowPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "window"; }

  // Each page call needs the host's window first, then its name is looked up in the handler table,
  // and the handler's answer resolves the call or its error text rejects it. An unknown name goes
  // through unknown_command prefixed with plugin:window|.
  void call(PluginCall&& c) override {
    GtkWindow* w = host_->window();
    if (!w) {
      c.responder->reject("the window is not there");
      return;
    }
    const auto it = calls().find(c.call);
    if (it == calls().end()) {
      c.responder->reject(unknown_command("plugin:window|" + c.call));
      return;
    }
    auto answer = it->second(*this, w, c.args);
    if (answer) {
      c.responder->resolve(std::move(*answer));
    } else {
      c.responder->reject(answer.error());
    }
  }

 private:
  using Result = std::expected<json, std::string>;
  using Handler = std::function<Result(WindowPlugin&, GtkWindow*, const json&)>;

  // Before the widget has a GdkWindow no state bits are set, so is_minimized, is_fullscreen and
  // is_always_on_top all answer false then.
  static GdkWindowState state(GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    return g ? gdk_window_get_state(g) : GdkWindowState{};
  }
  static bool maximized(GtkWindow* w) { return gtk_window_is_maximized(w); }
  // The direction follows the current state, so two calls in a row bring the window back to where
  // it started.
  static void toggle_maximize(GtkWindow* w) {
    if (maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  }
  // The widget's scale turns GTK's logical sizes and positions into device pixels for the page,
  // and turns the page's points back for monitor_from_point.
  static int scale(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }
  static GdkDisplay* display(GtkWindow* w) { return gtk_widget_get_display(GTK_WIDGET(w)); }

  // The move uses the button and timestamp of the last press the host recorded and the pointer's
  // current screen position. With no recorded press or no pointer device there is nothing to drag
  // from, so the call fails; on success it answers null.
  Result start_dragging(GtkWindow* w) {
    const auto press = host_->last_button_press();
    GdkSeat* seat = gdk_display_get_default_seat(display(w));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!press || !pointer) return std::unexpected(std::string("no mouse button is pressed"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, static_cast<gint>(press->button), x, y, press->time);
    return nullptr;
  }

  // Built once on first use and shared by every plugin; the transparent std::less<> comparator
  // lets find take the call name as it is. Each handler gets the plugin (only start_dragging and
  // get_all_windows use it), the window and the arguments, and answers JSON or an error text;
  // commands answer null.
  static const std::map<std::string, Handler, std::less<>>& calls() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"minimize", [](auto&, GtkWindow* w, const json&) -> Result { gtk_window_iconify(w); return nullptr; }},
        {"maximize", [](auto&, GtkWindow* w, const json&) -> Result { gtk_window_maximize(w); return nullptr; }},
        {"unmaximize", [](auto&, GtkWindow* w, const json&) -> Result { gtk_window_unmaximize(w); return nullptr; }},
        {"toggle_maximize", [](auto&, GtkWindow* w, const json&) -> Result { toggle_maximize(w); return nullptr; }},
        {"internal_toggle_maximize",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // Unlike toggle_maximize, a window that cannot be resized is left as it is, which
           // matches is_maximizable reading the same resizable flag.
           if (gtk_window_get_resizable(w)) toggle_maximize(w);
           return nullptr;
         }},
        {"close", [](auto&, GtkWindow* w, const json&) -> Result { gtk_window_close(w); return nullptr; }},
        {"start_dragging", [](WindowPlugin& self, GtkWindow* w, const json&) { return self.start_dragging(w); }},
        {"set_fullscreen",
         [](auto&, GtkWindow* w, const json& a) -> Result {
           // A missing or non-boolean value rejects the call before the window is touched.
           const auto v = window_flag_argument(a);
           if (!v) return std::unexpected(v.error());
           if (*v) gtk_window_fullscreen(w);
           else gtk_window_unfullscreen(w);
           return nullptr;
         }},
        {"set_size",
         [](auto&, GtkWindow* w, const json& a) -> Result {
           // The size reaches GTK exactly as window_size_argument returns it, with no scaling
           // applied.
           const auto size = window_size_argument(a);
           if (!size) return std::unexpected(size.error());
           gtk_window_resize(w, size->width, size->height);
           return nullptr;
         }},
        {"is_maximized", [](auto&, GtkWindow* w, const json&) -> Result { return maximized(w); }},
        {"is_minimized", [](auto&, GtkWindow* w, const json&) -> Result { return (state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
        {"is_fullscreen", [](auto&, GtkWindow* w, const json&) -> Result { return (state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
        {"is_always_on_top", [](auto&, GtkWindow* w, const json&) -> Result { return (state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }},
        {"is_focused", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_window_is_active(w) != 0; }},
        {"is_visible", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_widget_is_visible(GTK_WIDGET(w)) != 0; }},
        {"is_decorated", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_window_get_decorated(w) != 0; }},
        {"is_resizable", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_window_get_resizable(w) != 0; }},
        {"is_enabled", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_widget_is_sensitive(GTK_WIDGET(w)) != 0; }},
        {"is_closable", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_window_get_deletable(w) != 0; }},
        {"is_maximizable", [](auto&, GtkWindow* w, const json&) -> Result { return gtk_window_get_resizable(w) != 0; }},
        {"is_minimizable", [](auto&, GtkWindow*, const json&) -> Result { return true; }},
        {"inner_size",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // GTK reports the client area in logical pixels; multiplying by the scale gives device
           // pixels, e.g. 800x600 at scale 2 answers 1600x1200.
           int width = 0, height = 0;
           gtk_window_get_size(w, &width, &height);
           return size_json(width * scale(w), height * scale(w));
         }},
        {"outer_size",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // The frame extents include the window manager's decorations; before the window has a
           // GdkWindow r stays zero and the answer is 0x0.
           GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
           GdkRectangle r{};
           if (g) gdk_window_get_frame_extents(g, &r);
           return size_json(r.width * scale(w), r.height * scale(w));
         }},
        {"inner_position",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // The client area's origin on the screen, or (0, 0) when there is no GdkWindow yet.
           GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
           int x = 0, y = 0;
           if (g) gdk_window_get_origin(g, &x, &y);
           return point_json(x * scale(w), y * scale(w));
         }},
        {"outer_position",
         [](auto&, GtkWindow* w, const json&) -> Result {
           GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
           GdkRectangle r{};
           if (g) gdk_window_get_frame_extents(g, &r);
           return point_json(r.x * scale(w), r.y * scale(w));
         }},
        {"cursor_position",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // The pointer's screen position in device pixels, or (0, 0) when the display has no
           // seat or pointer.
           GdkSeat* seat = gdk_display_get_default_seat(display(w));
           GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
           int x = 0, y = 0;
           if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
           return point_json(x * scale(w), y * scale(w));
         }},
        {"scale_factor", [](auto&, GtkWindow* w, const json&) -> Result { return scale(w); }},
        {"title",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // A window with no title answers an empty string, not null.
           const char* t = gtk_window_get_title(w);
           return std::string(t ? t : "");
         }},
        {"theme",
         [](auto&, GtkWindow* w, const json&) -> Result {
           // Dark when the settings prefer a dark theme or the theme name ends in -dark, e.g.
           // Adwaita-dark; the name is tested before g_free releases the copy g_object_get
           // returned.
           GtkSettings* s = gtk_widget_get_settings(GTK_WIDGET(w));
           gboolean dark = FALSE;
           gchar* theme = nullptr;
           g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
           const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
           g_free(theme);
           return std::string(dark || dark_name ? "dark" : "light");
         }},
        {"current_monitor",
         [](auto&, GtkWindow* w, const json&) -> Result {
           GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
           return monitor_json(g ? gdk_display_get_monitor_at_window(display(w), g) : nullptr);
         }},
        {"primary_monitor",
         [](auto&, GtkWindow* w, const json&) -> Result {
           GdkMonitor* m = gdk_display_get_primary_monitor(display(w));
           // When the display names no primary monitor, the first one stands in; with no monitors
           // at all the answer is null.
           if (!m && gdk_display_get_n_monitors(display(w)) > 0) m = gdk_display_get_monitor(display(w), 0);
           return monitor_json(m);
         }},
        {"monitor_from_point",
         [](auto&, GtkWindow* w, const json& a) -> Result {
           // The page's point is in device pixels while monitor geometry is logical, so it is
           // divided by the scale first, e.g. x 3000 at scale 2 is tested as 1500.
           const auto point = window_point_argument(a, scale(w));
           if (!point) return std::unexpected(point.error());
           const int x = point->x, y = point->y;
           GdkDisplay* d = display(w);
           for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
             GdkMonitor* m = gdk_display_get_monitor(d, i);
             GdkRectangle g;
             gdk_monitor_get_geometry(m, &g);
             // The test is half-open: a monitor at x 0 with width 1920 holds 0 to 1919, so 1920
             // belongs to the monitor beside it; a point inside no monitor answers null.
             if (x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height) return monitor_json(m);
           }
           return nullptr;
         }},
        {"available_monitors",
         [](auto&, GtkWindow* w, const json&) -> Result {
           json all = json::array();
           GdkDisplay* d = display(w);
           for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
             all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
           return all;
         }},
        {"get_all_windows",
         [](WindowPlugin& self, GtkWindow*, const json&) -> Result {
           // Only this page's window is known here, so the list holds just its label.
           return json::array({self.host_->context().window.label});
         }},
    };
    return table;
  }
};

}  // namespace

// The flag must be a JSON boolean under value; 1 or the string "true" is refused.
std::expected<bool, std::string> window_flag_argument(const json& a) {
  const auto v = a.find("value");
  if (v == a.end() || !v->is_boolean())
    return std::unexpected(std::string("set_fullscreen needs a boolean \"value\""));
  return v->get<bool>();
}

// Width and height may be any JSON number, but anything outside 1 to 100000 is refused, and an
// accepted value is truncated to whole pixels, so 640.9 becomes 640.
std::expected<WindowSize, std::string> window_size_argument(const json& a) {
  const auto v = a.find("value");
  if (v == a.end() || !v->is_object() || !v->contains("width") || !v->contains("height") ||
      !(*v)["width"].is_number() || !(*v)["height"].is_number())
    return std::unexpected(std::string("set_size needs \"value\": {width, height}"));
  const double width = (*v)["width"].get<double>(), height = (*v)["height"].get<double>();
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000))
    return std::unexpected(std::string("set_size: the size is out of range"));
  return WindowSize{static_cast<int>(width), static_cast<int>(height)};
}

std::expected<WindowPoint, std::string> window_point_argument(const json& a, int scale) {
  if (!a.contains("x") || !a.contains("y") || !a["x"].is_number() || !a["y"].is_number())
    return std::unexpected(std::string("monitor_from_point needs numbers \"x\" and \"y\""));
  // A point beyond what an int holds lies outside every monitor; held at the edge of the int
  // range it stays outside them, and its conversion is defined.
  const auto logical = [scale](double v) {
    constexpr double most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    // Integer division truncates toward zero, so at scale 2 a coordinate of 3001 becomes 1500 and
    // -3 becomes -1.
    return static_cast<int>(std::clamp(v, least, most)) / scale;
  };
  return WindowPoint{logical(a["x"].get<double>()), logical(a["y"].get<double>())};
}

std::unique_ptr<PageModule> window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace shell
