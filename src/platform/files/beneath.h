// Directories reached beneath a directory that the caller trusts, one name at a time, without
// following a symbolic link: whatever a path's text says, what is opened lies inside that
// directory, and a link put on the way (to another directory, to the directory itself) is seen
// as a link instead of being walked through.
#pragma once

#include "platform/files/fd.h"

#include <expected>
#include <filesystem>

namespace files {

// Opens the directory `rel` (a relative path of plain names; "." parts are skipped) beneath the
// directory open as `root`. A symbolic link on the way is ELOOP, something other than a directory
// ENOTDIR, a missing directory ENOENT, or, when `create`, made (mode 0777 reduced by the
// file-creation mask) and opened. A ".." part is EINVAL. The error is the errno value.
std::expected<Fd, int> open_directory_beneath(int root, const std::filesystem::path& rel,
                                              bool create);

} // namespace files
