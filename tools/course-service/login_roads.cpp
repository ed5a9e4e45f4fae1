/*
 * Keeps the refresh switch that tests change at run time and decides which hosts get an answer.
 * The POST route writes current_switch and refresh_switch reads it, both under switch_lock, so a
 * reader gets both fields from the same update.
 */
#include "course-service/login_roads.h"

#include "course-service/api_operations.h"
#include "tovik/build_settings.h"

#include <mutex>

namespace course {

namespace {

std::mutex switch_lock;
RefreshSwitch current_switch;

} // namespace

RefreshSwitch refresh_switch() {
  std::lock_guard g(switch_lock);
  return current_switch;
}

void register_login_test_routes(Router& router) {
  router.plain("POST", "/__test/refresh", [](const Request& req) {
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    if (!body.is_object())
      return Response::text(400, "a JSON object, please");
    std::lock_guard g(switch_lock);
    // A field that is absent or of the wrong type keeps its current value. A negative delay_ms is
    // not an unsigned number, so it is ignored.
    if (auto it = body.find("reject"); it != body.end() && it->is_boolean())
      current_switch.reject = it->get<bool>();
    if (auto it = body.find("delay_ms"); it != body.end() && it->is_number_unsigned())
      current_switch.delay = std::chrono::milliseconds(it->get<std::uint64_t>());
    return Response::json("null");
  });
}

bool answers_host(const Request& req, const std::set<std::string>& extra) {
  const std::string host = req.header("Host").value_or("");
  const std::string suffix = std::string(".") + settings::main_api_host;
  // A host that does not end in "." plus the main API host is answered, and so is one no longer
  // than that suffix. A Host with a port appended does not end in the suffix, so it is answered as
  // well.
  if (host.size() <= suffix.size() || !host.ends_with(suffix))
    return true;
  const std::string name = host.substr(0, host.size() - suffix.size());
  if (extra.contains(name))
    return true;
  static const json demo_endpoints = json::parse(demo_data_json())["endpoints"];
  for (const auto& e : demo_endpoints)
    if (e == name)
      return true;
  return false;
}

} // namespace course
