#include "kx/records.h"

#include <limits>

namespace kx {

namespace detail {

std::string kind_of(const Json& v) {
  switch (v.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::boolean:
    return "a boolean";
  case Json::value_t::string:
    return "a text";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
    return "an integer";
  case Json::value_t::number_float:
    return "a number with a fraction or exponent";
  case Json::value_t::array:
    return "an array";
  case Json::value_t::object:
    return "an object";
  default:
    return "a value of no JSON kind";
  }
}

std::expected<void, std::string> read_value(const Json& v, std::string& out) {
  if (!v.is_string())
    return std::unexpected("expected a text, got " + kind_of(v));
  out = v.get_ref<const std::string&>();
  return {};
}

std::expected<void, std::string> read_value(const Json& v, std::int64_t& out) {
  // The JSON reader keeps every non-negative integer as unsigned and every negative one as
  // signed; numbers written with a fraction or an exponent, and integers beyond 64 bits, come
  // out as floating point and are refused here.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected("integer " + v.dump() + " is outside the signed 64-bit range");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  return std::unexpected("expected an integer, got " + kind_of(v));
}

std::expected<void, std::string> read_value(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array())
    return std::unexpected("expected an array, got " + kind_of(v));
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string())
      return std::unexpected("[" + std::to_string(i) + "] expected a text, got " + kind_of(v[i]));
    out.push_back(v[i].get<std::string>());
  }
  return {};
}

std::string dump_compact(const OrderedJson& v) {
  // Every text of a record was read from parsed JSON, so it is valid UTF-8; should one ever not
  // be, the replacement character stands in rather than losing the whole answer.
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace detail

LoginResult LoginResult::success(std::optional<std::string> user_token,
                                 std::optional<std::string> refresh_token) {
  LoginResult r;
  r.status = "success";
  r.user_token = std::move(user_token);
  r.refresh_token = std::move(refresh_token);
  return r;
}

LoginResult LoginResult::select_vendor(std::vector<Vendor> vendors) {
  LoginResult r;
  r.status = "select_vendor";
  r.vendors = std::move(vendors);
  return r;
}

LoginResult LoginResult::error(std::string message) {
  LoginResult r;
  r.status = "error";
  r.message = std::move(message);
  return r;
}

std::string write_login_result(const LoginResult& result) {
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? OrderedJson(*s) : OrderedJson(nullptr);
  };
  OrderedJson o = OrderedJson::object();
  o["status"] = result.status;
  o["user_token"] = text_or_null(result.user_token);
  o["refresh_token"] = text_or_null(result.refresh_token);
  o["vendors"] = result.vendors ? detail::to_json_value(*result.vendors) : OrderedJson(nullptr);
  o["message"] = text_or_null(result.message);
  try {
    return o.dump();
  } catch (const nlohmann::json::exception&) {
    // Only a text that is not UTF-8 makes the writer fail; the page then gets the empty text.
    return {};
  }
}

std::expected<std::vector<Vendor>, std::string> read_vendor_list(const Json& v) {
  return read_record_list<Vendor>(v);
}

} // namespace kx
