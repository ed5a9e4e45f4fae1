// The stand-in course service: key-exchange responder, sealed operations, plain version check and
// access-point validation, and a log of what it received for the tests to read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "course-service/http_server.h"
#include "course-service/router.h"
#include "course-service/channel_wire.h"

namespace course {

// Ways the key-exchange responder can misbehave, for the client's failure tests.
enum class KxFault {
  none,
  close_after_upgrade,    // closes right after the 101 reply
  close_before_packet2,   // reads packet 1, then closes
  packet2_length,         // sends a packet 2 of `packet2_length` random bytes
  packet2_wrong_key,      // scrambles packet 2 with another key
  coalesce_101,           // sends the 101 reply and a (garbage) 96-byte packet 2 in one write
  close_after_packet3,    // registers the session but sends no message after packet 3
  silent,                 // answers the upgrade, then never sends anything
};

enum class VersionReply { accept, refuse, html, empty, code1, null_data };

struct Options {
  KxFault kx_fault = KxFault::none;
  std::size_t packet2_length = 96;
  VersionReply version_reply = VersionReply::accept;
  std::vector<std::string> accepted_hashes;  // besides the build's own commit hash
  std::set<std::string> endpoints{"main"};   // names that validate-endpoint knows
  std::chrono::milliseconds delay{0};        // before every HTTP answer
  std::string packet_key;                    // the build's, unless a test says otherwise
  bool keep_log = true;                      // off for benchmarks, whose log would only grow
  // When set, only connections from this address are answered (the test routes excepted): a
  // test that puts a proxy in front of the service sees any connection that went around it fail.
  std::string only_from;
};

class Service {
 public:
  explicit Service(Options options);

  // The server's handler.
  HandlerResult handle(const Request& req, Stream& stream);
  Router& router() { return router_; }

 private:
  struct Session {
    wire::Key rx{};  // opens requests
    wire::Key tx{};  // seals replies
  };

  HandlerResult key_exchange(const Request& req, Stream& stream);
  Response sealed(const Request& req, const SealedHandler& handler);
  void log(json entry);
  void add_builtin_routes();

  Options options_;
  Router router_;
  std::mutex lock_;
  std::map<std::string, Session> sessions_;  // by kx_token
  json log_ = json::array();
};

}  // namespace course
