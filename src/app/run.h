// Start-up: the cryptography library and the run sequence.
#pragma once

#include "platform/shell/shell.h"

#include <expected>
#include <string>

namespace app {

// Initialises the cryptography library once per process; later calls do nothing. True when the
// library is ready.
bool init_crypto_library();
// Whether the library has been initialised (set once, never cleared).
bool crypto_library_ready();

// Runs the generated context function on its own thread with an 8 MiB stack, as the embedded
// tables want. Ends the process when the thread cannot be made (status 1) or the context fails
// (status 101).
shell::Context build_context();

// Assembles the application and runs its event loop on the calling (main) thread; ends the
// process with the loop's exit status.
[[noreturn]] void run();

} // namespace app
