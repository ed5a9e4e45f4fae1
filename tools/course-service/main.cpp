// course-service: the stand-in course service for the tests and the demo.
//
//   course-service [--port N] [--listen ADDR]... [--cert FILE --key FILE]
//                  [--kx-fault close-after-upgrade|close-before-packet2|packet2-length=N|
//                              packet2-wrong-key|coalesce-101|close-after-packet3|silent]
//                  [--version refuse|html|empty|code1|null-data] [--accept-hash HASH]...
//                  [--endpoint NAME]... [--delay-ms N] [--packet-key KEY] [--no-log]
//                  [--only-from ADDR]
//   course-service --hash-password TEXT
//
// It prints "port N" on its first line once it listens, then serves until it is killed.
#include <openssl/ssl.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "course-service/channel_wire.h"
#include "course-service/http_server.h"
#include "course-service/service.h"
#include "platform/hydrogen/hydrogen.h"

namespace {

// Reports a command-line error on standard error and ends the process with status 2, so the parse
// helpers below need no return after calling it.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "course-service: " << why << "\n";
  std::exit(2);
}

// Maps a --kx-fault word to its fault; only "packet2-length=N" also sets `length`, to the number
// after its 15-character prefix: "packet2-length=10" gives 10.
course::KxFault parse_fault(const std::string& v, std::size_t& length) {
  using course::KxFault;
  if (v == "close-after-upgrade") return KxFault::close_after_upgrade;
  if (v == "close-before-packet2") return KxFault::close_before_packet2;
  if (v == "packet2-wrong-key") return KxFault::packet2_wrong_key;
  if (v == "coalesce-101") return KxFault::coalesce_101;
  if (v == "close-after-packet3") return KxFault::close_after_packet3;
  if (v == "silent") return KxFault::silent;
  if (v.starts_with("packet2-length=")) {
    length = std::stoul(v.substr(15));
    return KxFault::packet2_length;
  }
  usage("unknown --kx-fault " + v);
}

// Maps a --version word to the kind of answer GET /public/version-hash gives; "accept" selects the
// normal list.
course::VersionReply parse_version(const std::string& v) {
  using course::VersionReply;
  if (v == "refuse") return VersionReply::refuse;
  if (v == "html") return VersionReply::html;
  if (v == "empty") return VersionReply::empty;
  if (v == "code1") return VersionReply::code1;
  if (v == "null-data") return VersionReply::null_data;
  if (v == "accept") return VersionReply::accept;
  usage("unknown --version " + v);
}

}  // namespace

int main(int argc, char** argv) {
  // libhydrogen must be ready before the key exchange and random bytes are used; if it cannot
  // start, the run ends with status 2.
  if (hydro_init() != 0) usage("no random numbers");
  ::signal(SIGPIPE, SIG_IGN);
  course::Options options;
  course::ServerOptions server;
  bool addresses_given = false;
  // A helper for new demo data, which holds password hashes only.
  if (argc == 3 && std::string(argv[1]) == "--hash-password") {
    // Only the exact pair "--hash-password TEXT" prints a hash and exits; with more arguments the
    // loop below meets the word as an unknown option.
    std::cout << course::wire::password_hash(argv[2]) << std::endl;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and advances i past it, so the loop does not read it
    // again as an option; an option at the end with no value ends the run.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port") {
      server.port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (a == "--listen") {
      // The first --listen discards the default addresses and each later one adds to the list:
      // "--listen A --listen B" serves on A and B only.
      if (!addresses_given) server.addresses.clear();
      addresses_given = true;
      server.addresses.push_back(value());
    } else if (a == "--cert") {
      server.cert_file = value();
    } else if (a == "--key") {
      server.key_file = value();
    } else if (a == "--kx-fault") {
      // packet2_length is written only by the packet2-length fault.
      options.kx_fault = parse_fault(value(), options.packet2_length);
    } else if (a == "--version") {
      options.version_reply = parse_version(value());
    } else if (a == "--accept-hash") {
      options.accepted_hashes.push_back(value());
    } else if (a == "--endpoint") {
      options.endpoints.insert(value());
    } else if (a == "--delay-ms") {
      options.delay = std::chrono::milliseconds(std::stoul(value()));
    } else if (a == "--only-from") {
      options.only_from = value();
    } else if (a == "--no-log") {
      options.keep_log = false;
    } else if (a == "--packet-key") {
      options.packet_key = value();
    } else {
      usage("unknown option " + a);
    }
  }
  // Either both files are given or neither.
  if (server.cert_file.empty() != server.key_file.empty()) usage("--cert and --key go together");

  course::Service service(options);
  // Every request goes through Service::handle, which either returns an answer or takes over the
  // stream itself.
  course::Server http(server, [&service](const course::Request& req, course::Stream& s) {
    return service.handle(req, s);
  });
  // start() gives an error text on failure, which ends the run through usage.
  if (auto err = http.start()) usage(*err);
  // Printed only after start succeeds and flushed by endl, so a test reading the first line of
  // output knows the service is listening and on which port.
  std::cout << "port " << http.port() << std::endl;
  http.run();
  return 0;
}
