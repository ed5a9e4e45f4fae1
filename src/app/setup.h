// The setup hook and the pieces it is made of.
#pragma once

#include "platform/shell/shell.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Names the data directory under the user's data directory.
inline constexpr std::string_view app_identifier = "com.tovik-player.app";

// The application data directory: the user's data directory joined with the identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();

// A path as the start-up line shows it: in double quotes, with quotes, backslashes, control and
// non-printing characters escaped and bytes that are not UTF-8 written as \xNN.
std::string quote_path(std::string_view bytes);

// Creates the directory and its missing parents (0777 less the file-creation mask) when a status
// query on it fails; anything already there is left alone. The error is the system's text.
std::expected<void, std::string> ensure_directory(const std::filesystem::path& dir);

// Prepares the data and cache directories, the configuration, the device identity and
// AppState, then registers AppState and the application handle for the commands. Every failure
// ends the process through `fatal_error`.
std::expected<void, std::string> setup_app(shell::AppHandle& app);

} // namespace app
