#include "platform/text/json_text.h"

namespace text {

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(
        "parse error at byte 1: a byte-order mark is not allowed before a JSON value");
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("parse error at byte " + std::to_string(nul + 1) +
                           ": a NUL byte is not allowed in a JSON text");
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

} // namespace text
