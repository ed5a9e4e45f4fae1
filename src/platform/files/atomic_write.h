// Whole-file replacement that a reader never sees half done: the new content goes to a temporary
// file in the same directory, is flushed to disk, and is then renamed over the old file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace files {

// Writes `content` as the whole content of `path`. A new file gets `mode` reduced by the
// process's file-creation mask; a file that is already there keeps its permission bits, and one
// that this process may not write is left alone (the call fails as a direct write would).
// The error is the system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> content, mode_t mode);

}  // namespace files
