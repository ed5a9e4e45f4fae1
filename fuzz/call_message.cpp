// The command channel's messages before anything in them is used: a call as the UI process
// reads it (serve_command: the message's parameters, its region, then the arguments' JSON), and
// a reply as the web-process extension reads it, from parameters in any serialised form or of
// any type, with a region that is sealed, half sealed, unsealed, a pipe, or none.
//
// The input: byte 0 chooses the message's form (bits 0-1) and its region (bits 2-4), byte 1 the
// region's size; the rest is the message.
#include "fuzz.h"
#include "platform/shell/channel_message.h"
#include "platform/shell/plugin.h"
#include "platform/text/json_text.h"
#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace wire = shell::wire;

enum class Form { call_data, reply_data, call_built, any_type };
enum class Region { none, empty_list, sealed, write_open, unsealed, pipe, sparse };

struct Variant {
  GVariant* v = nullptr;
  explicit Variant(GVariant* value) : v(value ? g_variant_ref_sink(value) : nullptr) {}
  ~Variant() {
    if (v)
      g_variant_unref(v);
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

struct FdList {
  GUnixFDList* list = nullptr;
  ~FdList() {
    if (list)
      g_object_unref(list);
  }
};

// Parameters deserialised from untrusted bytes, as the other process's message arrives.
GVariant* from_data(const char* type, std::string_view bytes) {
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE(type), b, FALSE);
  g_bytes_unref(b);
  return v;
}

std::string valid(std::string_view s) {
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// A call in normal form from NUL-separated fields: name, arguments, then header names and values.
GVariant* built_call(std::string_view in) {
  std::vector<std::string> fields;
  while (true) {
    const auto nul = in.find('\0');
    fields.push_back(valid(in.substr(0, nul)));
    if (nul == std::string_view::npos)
      break;
    in.remove_prefix(nul + 1);
  }
  fields.resize(std::max<std::size_t>(fields.size(), 2));
  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
  for (std::size_t i = 2; i + 1 < fields.size(); i += 2)
    g_variant_builder_add(&headers, "(ss)", fields[i].c_str(), fields[i + 1].c_str());
  return g_variant_new(wire::call_format, fields[0].c_str(), &headers, fields[1].c_str());
}

// The region's descriptor as the other side would send it; -1 for none.
int region_fd(Region kind, std::string_view content, std::size_t sparse_size) {
  if (kind == Region::pipe) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
      return -1;
    (void)!::write(p[1], content.data(), std::min<std::size_t>(content.size(), 4096));
    ::close(p[1]);
    return p[0];
  }
  wire::Fd fd(::memfd_create("fuzz-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd)
    return -1;
  if (!content.empty() && ::write(fd.get(), content.data(), content.size()) < 0)
    return -1;
  if (kind == Region::sparse && ::ftruncate(fd.get(), static_cast<off_t>(sparse_size)) != 0)
    return -1;
  int seals = 0;
  if (kind == Region::sealed || kind == Region::sparse)
    seals = wire::region_seals;
  else if (kind == Region::write_open)
    seals = F_SEAL_SHRINK | F_SEAL_GROW;
  if (seals && ::fcntl(fd.get(), F_ADD_SEALS, seals) != 0)
    return -1;
  return fd.release();
}

bool sealed(Region r) {
  return r == Region::sealed || r == Region::sparse;
}

void check_call(GVariant* params, GUnixFDList* fds, Region region, std::size_t region_size,
                std::string_view content) {
  auto call = wire::read_call(params, fds);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE(wire::call_format))) {
    fuzz::require(!call && call.error() == wire::unknown_call);
    return;
  }
  const bool has_region = region != Region::none && region != Region::empty_list;
  if (has_region && !sealed(region)) {
    // A region the sender could still change or shrink is never read.
    fuzz::require(!call);
    return;
  }
  fuzz::require(call.has_value());
  GVariant* name = g_variant_get_child_value(params, 0);
  GVariant* headers = g_variant_get_child_value(params, 1);
  fuzz::require(call->name == g_variant_get_string(name, nullptr));
  fuzz::require(call->headers.size() == g_variant_n_children(headers));
  g_variant_unref(name);
  g_variant_unref(headers);
  for (const auto& [n, v] : call->headers)
    fuzz::require(g_utf8_validate(n.data(), static_cast<gssize>(n.size()), nullptr) &&
                  g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr));
  if (has_region) {
    fuzz::require(call->bytes && call->bytes->size() == region_size && call->arguments.empty());
    fuzz::require(std::equal(
        content.begin(),
        content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), region_size)),
        call->bytes->begin(),
        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  } else {
    fuzz::require(!call->bytes);
  }

  const std::string arguments = call->arguments;
  const bool bytes = call->bytes.has_value();
  auto request = shell::command_request(std::move(*call));
  if (bytes) {
    fuzz::require(request && std::holds_alternative<shell::Bytes>(request->payload));
  } else if (arguments.empty()) {
    fuzz::require(request && std::get<shell::json>(request->payload) == shell::json::object());
  } else {
    const auto parsed = text::parse_json(arguments);
    fuzz::require(request.has_value() == parsed.has_value());
    if (request)
      fuzz::require(std::get<shell::json>(request->payload) == *parsed);
  }
}

void check_answer(GVariant* params, GUnixFDList* fds, Region region) {
  auto answer = wire::read_answer(params, fds);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE(wire::reply_format))) {
    fuzz::require(!answer && answer.error() == wire::unknown_reply);
    return;
  }
  fuzz::require(answer.has_value());
  const bool has_region = region != Region::none && region != Region::empty_list;
  fuzz::require(answer->region.has_value() == has_region);
  // The extension measures a region only once it is sealed against shrinking.
  if (has_region) {
    const auto size = wire::sealed_size(answer->region->get());
    fuzz::require(size.has_value() == sealed(region));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const auto form = static_cast<Form>(data[0] & 3);
  const auto region = static_cast<Region>(((data[0] >> 2) & 7) % 7);
  const auto rest = fuzz::text_of(data + 2, size - 2);
  const std::string_view content = rest.substr(0, std::min<std::size_t>(rest.size(), data[1]));
  // A sparse region is far longer than what was written into it.
  const std::size_t sparse_size =
      region == Region::sparse ? std::size_t{data[1]} << 12 : content.size();
  const std::size_t region_size = sparse_size;

  // Every region made the way the sending side makes it reads back whole.
  if (auto made = wire::region_of(text::as_bytes(content))) {
    auto back = wire::read_region(made->get());
    fuzz::require(back && std::equal(back->begin(), back->end(), content.begin(), content.end(),
                                     [](std::uint8_t a, char b) {
                                       return a == static_cast<std::uint8_t>(b);
                                     }));
  }

  FdList fds;
  if (region != Region::none) {
    fds.list = g_unix_fd_list_new();
    if (region != Region::empty_list) {
      const int fd = region_fd(region, content, sparse_size);
      if (fd < 0 || g_unix_fd_list_append(fds.list, fd, nullptr) < 0) {
        if (fd >= 0)
          ::close(fd);
        return 0;
      }
      ::close(fd); // the list holds its own copy
    }
  }

  const std::string_view message = rest;
  GVariant* params = nullptr;
  switch (form) {
  case Form::call_data:
    params = from_data(wire::call_format, message);
    break;
  case Form::reply_data:
    params = from_data(wire::reply_format, message);
    break;
  case Form::call_built:
    params = built_call(message);
    break;
  case Form::any_type: {
    // A type named by the message itself, then its serialised value.
    const auto nul = message.find('\0');
    const std::string type(message.substr(0, nul));
    // Messages carry values of a definite type only.
    if (nul == std::string_view::npos || !g_variant_type_string_is_valid(type.c_str()) ||
        !g_variant_type_is_definite(G_VARIANT_TYPE(type.c_str())))
      return 0;
    params = from_data(type.c_str(), message.substr(nul + 1));
    break;
  }
  }
  Variant v(params);
  check_call(v.v, fds.list, region, region_size, content);
  check_answer(v.v, fds.list, region);
  return 0;
}
