// The version gate: asks the main API host whether this build's commit hash is still accepted.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace updater {

// True when the service lists this build, false when it does not (or answers without a usable
// envelope), or an error text when the question could not be asked or answered. Skipped (true)
// when TOVIK_SKIP_UPDATE is set to valid UTF-8. Prints its own lines.
std::expected<bool, std::string> check_update();

// The judgement of one reply body, for tests: what `check_update` answers for it.
std::expected<bool, std::string> judge_reply(std::string_view body, std::string_view commit_hash);

}  // namespace updater
