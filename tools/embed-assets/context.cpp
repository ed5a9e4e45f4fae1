// The application context compiled into the program: identity, the one window, the page's
// content-security policy, the page's permitted platform calls and the embedded page.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/shell/shell.h"
#include "tovik/build_settings.h"

namespace shell {

// Written by embed-assets from the page build.
std::span<const Asset> embedded_assets();

namespace {

// The command channel as the page sees it: its own scheme, and the plain-HTTP loopback origin
// under which the same channel may be reached.
constexpr char channel_origins[] = "ipc: http://ipc.localhost";

std::string content_security_policy() {
  const std::string service = settings::csp_service_pattern;
  const std::string storage = settings::csp_storage_pattern;
  const std::string placeholders = settings::csp_placeholder_hosts;
  const std::string channel = channel_origins;
  return "default-src 'self' " + channel + " " + storage + " " + service +
         "; connect-src 'self' blob: " + channel + " " + storage + " " + service +
         "; script-src 'self' blob: 'unsafe-eval' 'unsafe-inline'" +
         "; media-src 'self' blob: " + storage + " " + service +
         "; img-src 'self' data: blob: " + placeholders + " " + storage + " " + service;
}

std::vector<Permission> page_permissions() {
  // A URL scope is matched part by part (scheme, host, port, path); a pattern without a path
  // allows every path.
  const std::vector<std::string> service = {settings::csp_service_pattern};
  const std::vector<std::string> links = {"mailto:*", "tel:*", "http://*", "https://*"};
  std::vector<Permission> out;
  auto allow = [&out](const char* module, std::initializer_list<const char*> calls,
                      const std::vector<std::string>& scopes = {}) {
    for (const char* call : calls) out.push_back({module, call, scopes});
  };
  allow("event", {"listen"});
  allow("http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}, service);
  allow("opener", {"open_url"}, links);
  allow("os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
  allow("path", {"join", "resolve_directory"});
  allow("store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length",
                  "load", "reload", "reset", "save", "set", "values"});
  allow("window",
        {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
         "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
         "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
         "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
         "outer_size", "primary_monitor", "scale_factor", "set_fullscreen", "set_size",
         "start_dragging", "theme", "title", "toggle_maximize", "unmaximize"});
  return out;
}

// The window icon: a white play triangle on a rounded teal square, drawn once at compile time.
constexpr int icon_side = 32;
constexpr std::array<std::uint8_t, icon_side * icon_side * 4> draw_icon() {
  std::array<std::uint8_t, icon_side * icon_side * 4> px{};
  for (int y = 0; y < icon_side; ++y) {
    for (int x = 0; x < icon_side; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * icon_side + x) * 4);
      // Rounded corners of radius 6: outside them the pixel stays transparent.
      const int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      const int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      if (cx * cx + cy * cy > 36) continue;
      // The triangle points right: from (11, 8) and (11, 24) to (24, 16).
      const int dy = y > 16 ? y - 16 : 16 - y;
      const bool play = x >= 11 && x <= 24 && 13 * dy <= 8 * (24 - x);
      px[i + 0] = play ? 255 : 17;
      px[i + 1] = play ? 255 : 128;
      px[i + 2] = play ? 255 : 128;
      px[i + 3] = 255;
    }
  }
  return px;
}
constexpr auto icon_pixels = draw_icon();
static_assert(icon_pixels.size() == 4096);

}  // namespace

std::expected<Context, std::string> generate_context() {
  Context c;
  c.product_name = "tovik-player";
  c.version = "0.1.0";
  c.identifier = "com.tovik-player.app";
  c.window.label = "main";
  c.window.url = "index.html";
  c.window.title = "tovik-player";
  c.window.width = 1200;
  c.window.height = 800;
  c.window.decorations = false;
  c.csp = content_security_policy();
  c.capability_window = "main";
  c.permissions = page_permissions();
  c.assets = embedded_assets();
  c.icon_rgba = icon_pixels;
  c.icon_size = icon_side;
  return c;
}

}  // namespace shell
