#include "kvcache/kvcache.h"

#include "platform/files/atomic_write.h"
#include "platform/files/file_lock.h"
#include "platform/text/json_text.h"
#include "platform/text/text.h"
#include "tovik/build_settings.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace kvcache {
namespace {

using json = nlohmann::json;

std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

void scramble(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ static_cast<std::uint8_t>(i & 0xFF) ^ settings::kvcache_key);
}

std::filesystem::path store_path(const std::filesystem::path& data_dir) { return data_dir / "kvcache"; }

// The stored object; nothing when the file is absent or damaged (the two are treated alike).
std::optional<json> read_store(const std::filesystem::path& data_dir) {
  const auto path = store_path(data_dir);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return decode(content.str());
}

}  // namespace

std::string encode(const json& object) {
  std::string plain = object.dump(-1, ' ', false, json::error_handler_t::strict);
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size());
  scramble(bytes);
  return text::to_hex(bytes);
}

std::optional<json> decode(std::string_view file_text) {
  if (!text::is_valid_utf8(file_text)) return std::nullopt;
  auto bytes = text::from_hex(file_text);
  if (!bytes) return std::nullopt;
  scramble(*bytes);
  const std::string_view plain(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text::is_valid_utf8(plain)) return std::nullopt;
  auto value = text::parse_json(plain);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> get_kvcache(const std::filesystem::path& data_dir, std::string_view key) {
  std::lock_guard guard(store_lock());
  const auto store = read_store(data_dir);
  if (!store) return std::nullopt;
  const auto it = store->find(key);
  if (it == store->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void set_kvcache(const std::filesystem::path& data_dir, std::string_view key, std::string_view value) {
  std::lock_guard guard(store_lock());
  // Another instance of the program may share the data directory: the file is read again under
  // a lock that both hold across their read and write, so neither drops the other's keys. A
  // reader needs no such lock, since the file is only ever replaced whole. Without the lock file
  // (a data directory that cannot be written) the write below fails as well.
  const auto across_processes = files::FileLock::acquire(store_path(data_dir));
  json store = read_store(data_dir).value_or(json::object());
  store[std::string(key)] = std::string(value);
  std::string file_text;
  try {
    file_text = encode(store);
  } catch (const json::exception&) {
    return;  // a text that is not UTF-8 cannot be stored; the file stays as it was
  }
  // The file is replaced whole through a temporary file, so a crash or a full disk during the
  // write leaves the previous content rather than a torn file.
  (void)files::replace_file(store_path(data_dir), text::as_bytes(file_text), 0600);
}

}  // namespace kvcache
