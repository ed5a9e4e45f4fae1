// The command surface: how a command request of the page finds its body, and where the
// application state and the application handle are registered for the bodies to find.
#pragma once

#include "app/command.h"
#include "platform/shell/shell.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace app {

// One row of the command table.
struct CommandEntry {
  std::string_view name;
  Body body;
  bool async; // runs on the task runtime instead of the command thread
};

// The table's row for exactly this name (byte for byte), or null.
const CommandEntry* find_command(std::string_view name);
// Every row, for listing.
std::span<const CommandEntry> command_table();

// The shell's command handler: hands the request to `dispatch_command`.
bool invoke_handler(shell::CommandRequest&& request);

// False, without answering, for a name that is not in the table (the shell then rejects the
// call naming the command). Otherwise true: a synchronous command is queued for the command
// thread, an asynchronous one handed to the task runtime; either answers the request later.
bool dispatch_command(shell::CommandRequest&& request);

// Schedules one request on the thread its row says, as `dispatch_command` does once it has
// found the row.
void dispatch_entry(const CommandEntry& entry, shell::CommandRequest&& request);

// Registration for the bodies: the setup hook registers both once; commands receive them
// through their `Call`.
void register_state(std::shared_ptr<AppState> state);
std::shared_ptr<AppState> registered_state();
void register_app_handle(shell::AppHandle* app);

// The rejection text of a name that the program does not serve.
std::string unknown_command_text(std::string_view name);

} // namespace app
