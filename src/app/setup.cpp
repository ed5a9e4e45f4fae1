/*
 * Prepares the application at start. It finds the data directory, prints it quoted on standard
 * output, creates it and the cache directory below it, and installs the default configuration. It
 * then builds AppState with the device identifier and information and registers the state and the
 * handle for the commands. Path quoting decodes UTF-8 and escapes characters chosen by the switch
 * and by is_non_printing, with hex writing the digits. Every failure goes to fatal_error, so
 * setup_app only ever returns success.
 */
#include "app/setup.h"

#include "app/app_state.h"
#include "app/surface.h"
#include "config/config.h"
#include "device/device.h"
#include "platform/files/temp_file.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace app {

namespace {

// Code points that would not show as themselves: controls, format characters, separators other
// than the blank, private use and noncharacters.
bool is_non_printing(char32_t c) {
  // Tab, CR, LF and NUL fall in this range too, but quote_path's switch handles them first, so
  // only the other controls reach this check.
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
  // The mask drops the lowest bit and everything above 16 bits, so the last two code points of
  // every plane match; for example, 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
    return true; // noncharacters
  return false;
}

std::string hex(std::uint32_t v, bool upper, int min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // Digits are prepended starting from the lowest nibble. The do-while writes one digit for 0 and
  // pads with zeros, so hex(0x7, true, 2) is "07" and hex(0x1F, false, 1) is "1f".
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
  auto dirs = shell::app_directories(app_identifier);
  if (!dirs)
    return std::unexpected(dirs.error());
  return dirs->data;
}

std::string quote_path(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const auto cp = text::decode_utf8(s, i);
    // An ill-formed byte at i is written as \x and two upper-case hex digits and skipped on its
    // own (0xFF becomes \xFF); decoding resumes at the next byte.
    if (!cp) {
      out += "\\x" + hex(static_cast<unsigned char>(s[i]), true, 2);
      ++i;
      continue;
    }
    const char32_t c = *cp;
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
        out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> ensure_directory(const std::filesystem::path& dir) {
  struct stat st {};
  // Any existing entry, a regular file included, counts as present.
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
  // Writes that were killed half way leave their temporary files behind; nothing reads them.
  files::remove_stale_temporaries(*data);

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

  // The handle is registered before the state, and the state only once it is complete, so a
  // command finds either no state or a full one.
  register_app_handle(&app);
  register_state(std::move(state));
  return {};
}

} // namespace app
