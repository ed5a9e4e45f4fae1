// The service's sealed API operations and its demo data. The transport (sessions, sealing, the
// test log) is the service's own; each operation only maps a request to a reply.
#include "course-service/router.h"

namespace course {

void register_api_operations(Router& router) {
  (void)router;
}

}  // namespace course
