// Test-only control of the configuration: integration tests run the stand-in service on a free
// port, so the main API host must follow it. Production code never includes this header.
#pragma once

#include <string>

namespace config::testing {

// Makes `main_api_host()` answer this host (and port) from now on.
void set_main_api_host(std::string host);
// Back to the build setting.
void reset_main_api_host();
// Forgets the stored configuration, as at process start.
void clear_config();

} // namespace config::testing
