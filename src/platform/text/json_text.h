// The one way to read a JSON text that comes from outside the process (the service, a stored
// file, the page): the whole text, by its length, as exactly one JSON value with only white
// space around it.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace text {

// Far deeper than any record the program reads, and shallow enough that every recursive walk of
// a parsed value (a copy, a dump, a comparison, its destruction) stays well inside a thread's
// stack. A deeper text is refused before any value is built.
inline constexpr std::size_t max_json_depth = 512;

// The JSON reader would take a NUL byte for the end of the text (so anything after it would go
// unread) and would skip a leading byte-order mark; neither is white space, so both are refused
// here, as is nesting deeper than max_json_depth. The error is the reader's description of what
// is wrong.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

} // namespace text
