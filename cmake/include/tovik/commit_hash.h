#pragma once

namespace settings {
// The 7-character short hash of the source revision, filled in at build time.
extern const char commit_hash[8];
}  // namespace settings
