// The demo videos and their failure switch (see media_routes.cpp).
#pragma once

#include "course-service/router.h"

namespace course {

// Registers the clips under "/hls/<section>/" (replacing the framing-only stand-ins for those
// sections) and "/__test/media-fault".
void register_media_routes(Router& router);

} // namespace course
