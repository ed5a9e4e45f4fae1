// What the stand-in does for the login screen's roads beyond the operations themselves: a
// runtime switch over the refresh tokens, and which access points have a service at all.
#pragma once

#include "course-service/http_server.h"
#include "course-service/router.h"

#include <chrono>
#include <set>
#include <string>

namespace course {

// How the refresh operation treats the tokens it receives, changed at run time by the tests
// through "POST /__test/refresh" with {"reject": bool, "delay_ms": N} (both optional).
struct RefreshSwitch {
  bool reject = false;                // every refresh token is refused as expired
  std::chrono::milliseconds delay{0}; // before the refresh operation answers
};
RefreshSwitch refresh_switch();

// Registers the test routes above.
void register_login_test_routes(Router& router);

// Whether a service stands behind the request's host. A host under the main API host names an
// access point; only the known ones (the demo's and `extra`) are answered, so that any other
// name behaves like an access point where nothing listens. Every other host is answered.
bool answers_host(const Request& req, const std::set<std::string>& extra);

} // namespace course
