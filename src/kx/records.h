// The service's records, with one reader and one writer for all of them.
//
// Every record is described once, by a table of its fields (JSON key, member, whether the field
// may be left out). The reader and the writer walk that table, so every record follows the same
// rules:
//   - a record comes as a JSON object (keys matched exactly, unknown keys ignored, a repeated key
//     counts with its last value because the reply is parsed into a JSON value first) or as a
//     JSON array of its field values in field order;
//   - a text accepts only a JSON string, a signed 64-bit field only a JSON integer within range,
//     a list only a JSON array;
//   - a defaulted field may be absent or null (and may be left off the end of the array form);
//     a required one may not.
// The writer gives compact JSON with the keys in field order, which is what the page reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kx {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One section of a course.
struct PlaylistItem {
  std::string course_id;
  std::string section_id;
  std::string course_name;
  std::string section_name;
  std::string section_type;
  bool operator==(const PlaylistItem&) const = default;
};

// One course.
struct CourseItem {
  std::string course_id;
  std::string course_name;
  std::string description;
  std::string image_url;
  std::string status;
  bool operator==(const CourseItem&) const = default;
};

// The catalogue: every section of every course, and the courses.
struct Playlist {
  std::vector<PlaylistItem> playlist;
  std::vector<CourseItem> courses;
  bool operator==(const Playlist&) const = default;
};

// The resource of one section.
struct ResourceItem {
  std::string hash;
  std::int64_t size = 0;
  std::string res_type;
  std::string url;
  std::string token;
  bool operator==(const ResourceItem&) const = default;
};

struct Notice {
  std::string title;
  std::string content;
  std::string created_at;
  std::string type;
  bool operator==(const Notice&) const = default;
};

struct NoticeList {
  std::vector<Notice> notices;
  bool operator==(const NoticeList&) const = default;
};

// Subtitles and chapter outline of a section, both JSON texts passed through unchanged.
struct Transcript {
  std::string nice_subtitle;
  std::string outline;
  bool operator==(const Transcript&) const = default;
};

// The playlist text of a "surface_m3u8" resource.
struct SurfaceM3u8Response {
  std::string m3u8_content;
  std::string token;
  std::int64_t segment_count = 0;
  bool operator==(const SurfaceM3u8Response&) const = default;
};

struct Vendor {
  std::string vendor_id;
  std::string vendor_name;
  bool operator==(const Vendor&) const = default;
};

// The build commit hashes that the service accepts.
struct HashResponse {
  std::vector<std::string> version_hash_list;
  bool operator==(const HashResponse&) const = default;
};

// ---- Field tables ----------------------------------------------------------------------------

enum class Presence { required, defaulted };

template <class R, class T> struct Field {
  std::string_view key;
  T R::*member;
  Presence presence;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member,
                            Presence presence = Presence::required) {
  return {key, member, presence};
}

// Specialised for every record: `name` (used in the reader's messages) and `fields`.
template <class R> struct RecordFields;

template <> struct RecordFields<PlaylistItem> {
  static constexpr std::string_view name = "PlaylistItem";
  static constexpr std::tuple fields{field("course_id", &PlaylistItem::course_id),
                                     field("section_id", &PlaylistItem::section_id),
                                     field("course_name", &PlaylistItem::course_name),
                                     field("section_name", &PlaylistItem::section_name),
                                     field("section_type", &PlaylistItem::section_type)};
};

template <> struct RecordFields<CourseItem> {
  static constexpr std::string_view name = "CourseItem";
  static constexpr std::tuple fields{
      field("course_id", &CourseItem::course_id), field("course_name", &CourseItem::course_name),
      field("description", &CourseItem::description), field("image_url", &CourseItem::image_url),
      field("status", &CourseItem::status)};
};

template <> struct RecordFields<Playlist> {
  static constexpr std::string_view name = "Playlist";
  static constexpr std::tuple fields{field("playlist", &Playlist::playlist, Presence::defaulted),
                                     field("courses", &Playlist::courses, Presence::defaulted)};
};

template <> struct RecordFields<ResourceItem> {
  static constexpr std::string_view name = "ResourceItem";
  static constexpr std::tuple fields{
      field("hash", &ResourceItem::hash), field("size", &ResourceItem::size),
      field("res_type", &ResourceItem::res_type), field("url", &ResourceItem::url),
      field("token", &ResourceItem::token)};
};

template <> struct RecordFields<Notice> {
  static constexpr std::string_view name = "Notice";
  static constexpr std::tuple fields{
      field("title", &Notice::title), field("content", &Notice::content),
      field("created_at", &Notice::created_at), field("type", &Notice::type)};
};

template <> struct RecordFields<NoticeList> {
  static constexpr std::string_view name = "NoticeList";
  static constexpr std::tuple fields{field("notices", &NoticeList::notices)};
};

template <> struct RecordFields<Transcript> {
  static constexpr std::string_view name = "Transcript";
  static constexpr std::tuple fields{field("nice_subtitle", &Transcript::nice_subtitle),
                                     field("outline", &Transcript::outline)};
};

template <> struct RecordFields<SurfaceM3u8Response> {
  static constexpr std::string_view name = "SurfaceM3u8Response";
  static constexpr std::tuple fields{field("m3u8_content", &SurfaceM3u8Response::m3u8_content),
                                     field("token", &SurfaceM3u8Response::token),
                                     field("segment_count", &SurfaceM3u8Response::segment_count)};
};

template <> struct RecordFields<Vendor> {
  static constexpr std::string_view name = "Vendor";
  static constexpr std::tuple fields{field("vendor_id", &Vendor::vendor_id),
                                     field("vendor_name", &Vendor::vendor_name)};
};

template <> struct RecordFields<HashResponse> {
  static constexpr std::string_view name = "HashResponse";
  static constexpr std::tuple fields{field("version_hash_list", &HashResponse::version_hash_list)};
};

template <class R>
concept Record = requires {
  RecordFields<R>::fields;
};

// ---- Reader ----------------------------------------------------------------------------------

namespace detail {

// Each reads one JSON value into one field kind; the failure says what was expected.
std::expected<void, std::string> read_value(const Json& v, std::string& out);
std::expected<void, std::string> read_value(const Json& v, std::int64_t& out);
std::expected<void, std::string> read_value(const Json& v, std::vector<std::string>& out);
template <Record R> std::expected<void, std::string> read_value(const Json& v, std::vector<R>& out);

std::string kind_of(const Json& v);

template <class Tuple, class F> constexpr bool all_fields(const Tuple& t, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::get<I>(t), I) && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Reads one field from its JSON value, or from nothing when the value is absent.
template <class R, class T>
bool read_field(const Field<R, T>& f, const Json* v, R& out, std::string& error) {
  if (v == nullptr || (f.presence == Presence::defaulted && v->is_null())) {
    if (f.presence == Presence::required) {
      error = std::string(RecordFields<R>::name) + "." + std::string(f.key) + ": missing";
      return false;
    }
    out.*f.member = T{};
    return true;
  }
  auto read = read_value(*v, out.*f.member);
  if (!read) {
    error = std::string(RecordFields<R>::name) + "." + std::string(f.key) + ": " + read.error();
    return false;
  }
  return true;
}

} // namespace detail

// Reads a record by the rules at the top of this file; the failure names the field and the fault.
template <Record R> std::expected<R, std::string> read_record(const Json& v) {
  constexpr auto& fields = RecordFields<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R out{};
  std::string error;
  if (v.is_object()) {
    detail::all_fields(fields, [&](const auto& f, std::size_t) {
      auto it = v.find(f.key);
      return detail::read_field(f, it == v.end() ? nullptr : &*it, out, error);
    });
  } else if (v.is_array()) {
    if (v.size() > count) {
      return std::unexpected(std::string(RecordFields<R>::name) + ": array of " +
                             std::to_string(v.size()) + " values for " + std::to_string(count) +
                             " fields");
    }
    detail::all_fields(fields, [&](const auto& f, std::size_t i) {
      return detail::read_field(f, i < v.size() ? &v[i] : nullptr, out, error);
    });
  } else {
    return std::unexpected(std::string(RecordFields<R>::name) +
                           ": expected an object or an array, got " + detail::kind_of(v));
  }
  if (!error.empty())
    return std::unexpected(error);
  return out;
}

// A JSON array of records, each by read_record.
template <Record R> std::expected<std::vector<R>, std::string> read_record_list(const Json& v) {
  std::vector<R> out;
  auto read = detail::read_value(v, out);
  if (!read)
    return std::unexpected(read.error());
  return out;
}

template <Record R>
std::expected<void, std::string> detail::read_value(const Json& v, std::vector<R>& out) {
  if (!v.is_array())
    return std::unexpected("expected an array, got " + kind_of(v));
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = read_record<R>(v[i]);
    if (!item)
      return std::unexpected("[" + std::to_string(i) + "] " + item.error());
    out.push_back(std::move(*item));
  }
  return {};
}

// ---- Writer ----------------------------------------------------------------------------------

namespace detail {
inline OrderedJson to_json_value(const std::string& s) {
  return s;
}
inline OrderedJson to_json_value(std::int64_t n) {
  return n;
}
inline OrderedJson to_json_value(const std::vector<std::string>& list) {
  return list;
}
template <Record R> OrderedJson to_json_value(const std::vector<R>& list);
template <Record R> OrderedJson to_json_value(const R& r);

// Compact, standard escapes, UTF-8 written as it is.
std::string dump_compact(const OrderedJson& v);
} // namespace detail

template <Record R> OrderedJson detail::to_json_value(const R& r) {
  OrderedJson o = OrderedJson::object();
  all_fields(RecordFields<R>::fields, [&](const auto& f, std::size_t) {
    o[std::string(f.key)] = to_json_value(r.*f.member);
    return true;
  });
  return o;
}

template <Record R> OrderedJson detail::to_json_value(const std::vector<R>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& r : list)
    a.push_back(to_json_value(r));
  return a;
}

// The record as compact JSON with its keys in field order; keys of no field are never written.
template <Record R> std::string write_record(const R& r) {
  return detail::dump_compact(detail::to_json_value(r));
}

// A list of records as a compact JSON array.
template <Record R> std::string write_record_list(const std::vector<R>& list) {
  return detail::dump_compact(detail::to_json_value(list));
}

// ---- Login result ----------------------------------------------------------------------------

// The outcome of a login-family command, as the page reads it.
struct LoginResult {
  std::string status; // "success", "select_vendor" or "error"
  std::optional<std::string> user_token;
  std::optional<std::string> refresh_token;
  std::optional<std::vector<Vendor>> vendors;
  std::optional<std::string> message;

  static LoginResult success(std::optional<std::string> user_token = std::nullopt,
                             std::optional<std::string> refresh_token = std::nullopt);
  static LoginResult select_vendor(std::vector<Vendor> vendors);
  static LoginResult error(std::string message);
};

// Compact JSON with the keys status, user_token, refresh_token, vendors, message in this order,
// absent values as null. Should writing ever fail, the empty text.
std::string write_login_result(const LoginResult& result);

// The "vendors" value of a reply: a JSON array of vendors (objects or two-text arrays), in order.
std::expected<std::vector<Vendor>, std::string> read_vendor_list(const Json& v);

} // namespace kx
