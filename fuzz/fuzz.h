// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Two texts from one input: before and after its first line end.
inline std::pair<std::string_view, std::string_view> split_line(std::string_view s) {
  const auto nl = s.find('\n');
  if (nl == std::string_view::npos)
    return {s, {}};
  return {s.substr(0, nl), s.substr(nl + 1)};
}

// A property that must hold: its failure is a finding, reported as a crash with the place of
// the property that failed.
inline void require(bool holds, std::source_location where = std::source_location::current()) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %s:%u\n", where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
  }
}

} // namespace fuzz
