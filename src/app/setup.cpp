#include "app/setup.h"

#include "app/app_state.h"
#include "app/surface.h"
#include "config/config.h"
#include "device/device.h"
#include "platform/sysinfo/sysinfo.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace app {

namespace {

// One code point of well-formed UTF-8 at s[i], with its length; nothing for an ill-formed
// sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80)
    return std::pair(char32_t{b0}, std::size_t{1});
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF; // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF)
    len = 2, cp = b0 & 0x1Fu;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else
    return std::nullopt;
  if (i + len > s.size())
    return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80)
      return std::nullopt;
    cp = cp << 6 | (b & 0x3Fu);
  }
  return std::pair(cp, len);
}

// Code points that would not show as themselves: controls, format characters, separators other
// than the blank, private use and noncharacters.
bool is_non_printing(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
      (c >= 0xFFF9 && c <= 0xFFFB))
    return true;
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x08E2 ||
      c == 0x180E || c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
      (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
      (c >= 0xE0020 && c <= 0xE007F))
    return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
    return true; // private use
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
    return true; // noncharacters
  return false;
}

std::string hex(std::uint32_t v, bool upper, int min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v != 0 || static_cast<int>(out.size()) < min_digits);
  return out;
}

void ensure_directory_or_die(const std::filesystem::path& dir) {
  if (auto made = ensure_directory(dir); !made)
    fatal_error(made.error());
}

} // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto base = shell::user_data_dir();
  if (!base)
    return std::unexpected(base.error());
  return *base / app_identifier;
}

std::string quote_path(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode(s, i);
    if (!cp) {
      out += "\\x" + hex(static_cast<unsigned char>(s[i]), true, 2);
      ++i;
      continue;
    }
    const auto [c, len] = *cp;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case 0:
      out += "\\0";
      break;
    default:
      if (is_non_printing(c))
        out += "\\u{" + hex(c, false, 1) + "}";
      else
        out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::expected<void, std::string> ensure_directory(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0)
    return {};
  std::error_code ec;
  // create_directories makes each missing level with 0777, which the file-creation mask reduces.
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
  const auto data = app_data_dir();
  if (!data)
    fatal_error(data.error());
  const std::string line = "app_data_dir: " + quote_path(data->native()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  ensure_directory_or_die(*data);

  config::set_config(config::default_config());

  auto state = std::make_shared<AppState>();
  auto id = device::read_or_create_device_id(*data);
  if (!id)
    fatal_error(id.error());
  state->device_id = std::move(*id);
  state->device_info = device::collect_device_info(*sysinfo::system_reader());

  state->cache_dir = *data / "cache";
  ensure_directory_or_die(state->cache_dir);
  state->data_dir = *data;

  register_app_handle(&app);
  register_state(std::move(state));
  return {};
}

} // namespace app
