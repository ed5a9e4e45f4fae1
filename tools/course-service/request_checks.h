// What the service demands of a sealed request before an operation sees it, as a real service
// would: the opened body is one compact JSON object with its keys in byte order, it carries a
// "ts_now" from 0 to 2^32 - 1, and it holds every field of its operation with the right kind of
// value. A request that fails any of these is refused; the operation never runs.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace course {

enum class FieldKind {
  text,             // a JSON string
  integer,          // a JSON integer from -2^63 to 2^63 - 1
  password_hash,    // a JSON string of 64 lower-case hexadecimal digits
  json_object_text, // a JSON string holding the compact JSON text of an object
};

struct Field {
  const char* key;
  FieldKind kind;
};

struct OperationFields {
  std::string path;
  std::vector<Field> fields; // "ts_now" aside, which every sealed request carries
};

// The body fields of every operation of the service's API, by path (operation_fields.cpp). A
// path not listed gets the checks that every sealed request gets, and no more.
const std::vector<OperationFields>& operation_fields();

// Reads the opened body of a sealed request to `path`: the JSON object, or why it is refused.
std::expected<nlohmann::json, std::string> read_sealed_body(std::string_view path,
                                                            std::string_view plain);

// Why a valid JSON text is not in the form the client writes (compact, keys unique and in byte
// order of their UTF-8 text, only the characters that JSON requires escaped); nothing when it is.
std::optional<std::string> wire_form_fault(std::string_view text);

} // namespace course
