// The stand-in service's API operations and demo data (see api_operations.cpp for the accounts
// and switches that the tests use).
#pragma once

#include "course-service/router.h"

namespace course {

// The demo data as JSON text.
const char* demo_data_json();

} // namespace course
