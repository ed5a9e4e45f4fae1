// The key-value cache file "kvcache" in the data directory: one JSON object of text values,
// scrambled and written as hexadecimal. Every operation reads the file; every write replaces it
// whole. One process-wide lock orders all of them, and a lock file beside the cache
// ("kvcache.lock") orders the writes of every process on the same data directory, so two writers
// never lose each other's update.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvcache {

// The value under `key`, or nothing when the file is absent or damaged, the key is not there,
// or its value is not a text.
std::optional<std::string> get_kvcache(const std::filesystem::path& data_dir, std::string_view key);

// Sets `key` to `value`, keeping the other members; a damaged file is started afresh. A failed
// write is not reported (the old file then stays whole).
void set_kvcache(const std::filesystem::path& data_dir, std::string_view key, std::string_view value);

// The file format, for tests and tools: the file text of an object (compact JSON, members in
// key byte order, scrambled, lower-case hexadecimal), and the object of a file text.
std::string encode(const nlohmann::json& object);
std::optional<nlohmann::json> decode(std::string_view file_text);

}  // namespace kvcache
