// The media cache: one file per resource in the cache directory, named by the SHA-256 digest of
// its key followed by a fixed suffix. The cache never interprets what it stores.
#pragma once

#include "platform/files/fd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cache {

using Bytes = std::vector<std::uint8_t>;

// The entry's path: the cache directory joined with the 64 lower-case hexadecimal digits of
// SHA-256(key + suffix).
std::filesystem::path cache_path(const std::filesystem::path& cache_dir, std::string_view key);

// True when anything (a directory too) exists at the key's path.
bool check_cache(const std::filesystem::path& cache_dir, std::string_view key);

// Stores the bytes as the key's whole entry. The entry is replaced in one step (temporary file
// and rename), so a reader only ever sees a whole entry. Fails with the system's error text.
std::expected<void, std::string> store_entry(const std::filesystem::path& cache_dir,
                                             std::string_view key, std::span<const std::uint8_t> bytes);

// What reading an entry fails with when there is none or it cannot be read.
inline constexpr std::string_view entry_not_found = "File not found";

// The entry's file, open for reading at its start, or "File not found" when there is none or it
// is not a regular file. Lets a reader hand the bytes on without holding them in memory.
std::expected<files::Fd, std::string> open_entry(const std::filesystem::path& cache_dir,
                                                 std::string_view key);

// The entry's bytes, or "File not found" when there is none or it cannot be read.
std::expected<Bytes, std::string> read_entry(const std::filesystem::path& cache_dir, std::string_view key);

// "success" when the key has no entry (any more), else the system's error text of the deletion.
std::string remove_entry(const std::filesystem::path& cache_dir, std::string_view key);

// Deletes every regular file of the directory (subdirectories are left alone) and answers the
// bytes freed; 0 when the directory is not there. Fails with the system's error text.
std::expected<std::uint64_t, std::string> clear_entries(const std::filesystem::path& cache_dir);

// The check on a key that arrives in a request header: TAB and 32 to 126 only.
bool is_valid_header_key(std::string_view key);

}  // namespace cache
