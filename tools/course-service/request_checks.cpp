/*
 * Judges the opened body of a sealed request against the exact form the client writes.
 * read_sealed_body parses the text and runs wire_form_fault over the raw text (compactness,
 * escapes, key order). It then checks "ts_now", finds the path's row in operation_fields and runs
 * field_fault on each listed field. A json_object_text field is checked again with wire_form_fault
 * on its inner text. Each check returns a reason text on failure and nothing on success, and the
 * first failure ends the check.
 */
#include "course-service/request_checks.h"

#include <cstdint>
#include <limits>

namespace course {
namespace {

using json = nlohmann::json;

// A key or field name as it may appear in a reason: quoted, its control characters escaped, so
// that a client's text cannot break the service's log line.
std::string name_of(std::string_view name) {
  // Dumping a one-string JSON value gives the text in quotation marks with quotes and control
  // characters escaped; a name holding a newline comes out as backslash-n, on one line.
  return json(std::string(name)).dump();
}

// Lower case only, so a password hash written with "A"-"F" fails, although hex_value reads both
// cases.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Reads the JSON string that starts at text[at] (its quotation mark) into `out`, leaving `at`
// past its closing mark. The text has been parsed already, so only the escapes are judged: the
// client escapes the quotation mark, the reverse solidus and the control characters, and nothing
// else.
std::optional<std::string> read_string(std::string_view text, std::size_t& at, std::string& out) {
  // Steps past the opening quotation mark.
  ++at;
  while (at < text.size()) {
    const char c = text[at++];
    // No value means the text ended well; any string returned is a reason for refusal, not the
    // text read.
    if (c == '"')
      return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A reverse solidus as the last byte falls out of the loop to the unterminated-text reason.
    if (at >= text.size())
      break;
    const char e = text[at++];
    switch (e) {
    case '"':
    case '\\':
      out += e;
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      if (at + 4 > text.size())
        return "holds a cut escape";
      int v = 0;
      for (int i = 0; i < 4; ++i) {
        const int d = hex_value(text[at++]);
        if (d < 0)
          return "holds a malformed escape";
        v = v * 16 + d;
      }
      if (v >= 0x20 && v != '"' && v != '\\')
        return "escapes a character that needs no escape (\\u" +
               std::string(text.substr(at - 4, 4)) + ")";
      // Every value that gets here is below 0x80, so it fits one byte as is.
      out += static_cast<char>(v);
      break;
    }
    default:
      // An escaped solidus ("\/") lands here, since JSON allows it but the client does not write
      // it.
      return "escapes a character that needs no escape (\\" + std::string(1, e) + ")";
    }
  }
  return "holds an unterminated text";
}

// Bytes that may stand outside texts in compact JSON: structure, numbers and the three literals.
bool is_token_byte(char c) {
  // Judges only which bytes may occur outside texts, not the grammar, which the parser has checked
  // already; the letters are those of true, false and null, and "e"/"E" also serve exponents.
  switch (c) {
  case '{':
  case '}':
  case '[':
  case ']':
  case ',':
  case ':':
  case '-':
  case '+':
  case '.':
  case 'E':
  case 'e':
  case 'a':
  case 'f':
  case 'l':
  case 'n':
  case 'r':
  case 's':
  case 't':
  case 'u':
    return true;
  default:
    return c >= '0' && c <= '9';
  }
}

std::optional<std::string> field_fault(const json& body, const Field& field) {
  // Each reason names the key through name_of, so a client's key text stays on one log line.
  const auto it = body.find(field.key);
  if (it == body.end())
    return "lacks " + name_of(field.key);
  const json& v = *it;
  switch (field.kind) {
  case FieldKind::text:
    if (!v.is_string())
      return name_of(field.key) + " is not a text";
    break;
  case FieldKind::integer:
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 (2^63) passes
    // is_number_integer and is refused by the bound.
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() &&
         v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
      return name_of(field.key) + " is not a signed 64-bit integer";
    break;
  case FieldKind::password_hash: {
    // Null when the value is not a string, which then fails as not a hash.
    const std::string* s = v.get_ptr<const std::string*>();
    bool hex = s && s->size() == 64;
    for (std::size_t i = 0; hex && i < s->size(); ++i)
      hex = is_hex_digit((*s)[i]);
    if (!hex)
      return name_of(field.key) + " is not a password hash (64 lower-case hexadecimal digits)";
    break;
  }
  case FieldKind::json_object_text: {
    const std::string* s = v.get_ptr<const std::string*>();
    if (!s)
      return name_of(field.key) + " is not a text";
    // Parsing without exceptions: a bad text gives a discarded value instead of throwing.
    const json inner = json::parse(*s, nullptr, false);
    if (inner.is_discarded() || !inner.is_object())
      return name_of(field.key) + " is not the JSON text of an object";
    // The inner text must be in wire form too: a device_info of {"b":1,"a":2} is refused for its
    // key order.
    if (auto fault = wire_form_fault(*s))
      return name_of(field.key) + " " + *fault;
    break;
  }
  }
  return std::nullopt;
}

} // namespace

// Walks the text once, reading whole strings with read_string and keeping one Frame per open
// object or array. A string counts as a key only when the innermost frame is an object expecting
// one, which is after "{" or after "," in that object. The key clears expect_key, so the value
// string after ":" is not taken as a key.
std::optional<std::string> wire_form_fault(std::string_view text) {
  struct Frame {
    bool object;
    bool expect_key;
    bool has_key = false;
    std::string last_key;
  };
  // The parser has matched the brackets, so they only push and pop frames here.
  std::vector<Frame> open;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      std::string s;
      if (auto fault = read_string(text, at, s))
        return fault;
      // Strings inside arrays and value strings are read for their escapes only.
      if (open.empty() || !open.back().object || !open.back().expect_key)
        continue;
      Frame& f = open.back();
      f.expect_key = false;
      // std::string compares as unsigned bytes: the byte order of the UTF-8 texts.
      if (f.has_key && s == f.last_key)
        return "repeats the key " + name_of(s);
      // In {"b":1,"a":2} the key "a" comes after "b" and is refused.
      if (f.has_key && s < f.last_key)
        return "has the key " + name_of(s) + " after " + name_of(f.last_key) +
               ", out of byte order";
      f.has_key = true;
      f.last_key = std::move(s);
      continue;
    }
    // {"a": 1} fails on the space after the colon.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      return "is not compact (white space outside its texts)";
    if (!is_token_byte(c))
      return "holds a byte outside JSON's tokens";
    if (c == '{' || c == '[')
      open.push_back(Frame{c == '{', c == '{', false, {}});
    else if ((c == '}' || c == ']') && !open.empty())
      open.pop_back();
    else if (c == ',' && !open.empty() && open.back().object)
      open.back().expect_key = true;
    ++at;
  }
  return std::nullopt;
}

std::expected<json, std::string> read_sealed_body(std::string_view path, std::string_view plain) {
  json body = json::parse(plain, nullptr, false);
  if (body.is_discarded())
    return std::unexpected("the body is not one JSON value");
  if (!body.is_object())
    return std::unexpected("the body is not a JSON object");
  // Run on the raw text, because the parser accepts white space, any key order and repeated keys,
  // which the client never writes.
  if (auto fault = wire_form_fault(plain))
    return std::unexpected("the body " + *fault);
  const auto ts = body.find("ts_now");
  if (ts == body.end())
    return std::unexpected("the body lacks \"ts_now\"");
  // Negative numbers are kept as signed and fail is_number_unsigned; 4294967296 fails the bound.
  if (!ts->is_number_unsigned() || ts->get<std::uint64_t>() > 0xFFFFFFFFu)
    return std::unexpected("\"ts_now\" is not an integer from 0 to 4294967295");
  // Only the first row with this path is used; a path with no row gets no field checks.
  for (const auto& op : operation_fields()) {
    if (op.path != path)
      continue;
    for (const Field& field : op.fields)
      if (auto fault = field_fault(body, field))
        return std::unexpected(fault->starts_with("lacks") ? "the body " + *fault : *fault);
    break;
  }
  return body;
}

} // namespace course
