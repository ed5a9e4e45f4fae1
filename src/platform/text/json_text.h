// The one way to read a JSON text that comes from outside the process (the service, a stored
// file, the page): the whole text, by its length, as exactly one JSON value with only white
// space around it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace text {

// The JSON reader would take a NUL byte for the end of the text (so anything after it would go
// unread) and would skip a leading byte-order mark; neither is white space, so both are refused
// here. The error is the reader's description of what is wrong.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

} // namespace text
