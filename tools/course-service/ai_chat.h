// The AI helper's chat endpoint of the stand-in service (see ai_chat.cpp).
#pragma once

#include "course-service/router.h"

#include <functional>
#include <optional>
#include <string>

namespace course {

// The account that a user token belongs to, or nothing for a token the service never issued.
using UserOfToken = std::function<std::optional<std::string>(const std::string&)>;

// Registers POST "/ai/chat-stream" and its switch POST "/__test/ai-chat".
// `demo` is the demo data (its catalogue names the linked sections); it outlives the routes.
void register_ai_chat(Router& router, UserOfToken user_of, const json& demo);

} // namespace course
