#include "platform/text/json_text.h"

#include <optional>

namespace text {
namespace {

// The offset of the first bracket that opens a level beyond max_json_depth, if there is one.
// Brackets inside strings do not count; a text that is not JSON at all is left to the reader.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_json_depth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(
        "parse error at byte 1: a byte-order mark is not allowed before a JSON value");
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("parse error at byte " + std::to_string(nul + 1) +
                           ": a NUL byte is not allowed in a JSON text");
  if (const auto deep = too_deep_at(text))
    return std::unexpected("parse error at byte " + std::to_string(*deep + 1) +
                           ": nesting deeper than " + std::to_string(max_json_depth) +
                           " levels is not allowed");
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace text
