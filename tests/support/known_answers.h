// The hydrogen known answers, carried inside the repository at tests/data/hydrogen.json, so that
// a clone builds and tests on its own. Parsed once per test process.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace support {

inline const nlohmann::json& hydrogen_known_answers() {
  static const nlohmann::json v = [] {
    std::ifstream in(TOVIK_SOURCE_DIR "/tests/data/hydrogen.json");
    if (!in)
      throw std::runtime_error("cannot open tests/data/hydrogen.json");
    return nlohmann::json::parse(in);
  }();
  return v;
}

} // namespace support
