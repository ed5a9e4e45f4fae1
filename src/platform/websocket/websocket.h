// RFC 6455 (version 13) WebSocket client over plain TCP ("ws") or OpenSSL TLS ("wss"). After the
// opening handshake the caller may use the byte stream beneath the WebSocket raw (the key
// exchange runs there), then read WebSocket messages and close.
//
// No extension is ever agreed. The client keeps the protocol's rules on what the server sends:
// a frame with a reserved bit set, a masked frame, a bad opcode, a bad sequence of fragments or a
// bad close frame fails the connection with 1002, a text message that is not UTF-8 with 1007, a
// message over the size limit with 1009; the close frame goes out, then the connection ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace websocket {

using Bytes = std::vector<std::uint8_t>;

// Parts of a "ws" or "wss" URL. `host` is without brackets (an IPv6 literal as is); `authority`
// is the host and port as written, for the Host header.
struct Url {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::string authority;
  std::string path;  // with its query, "/" when empty
};
std::expected<Url, std::string> parse_url(std::string_view url);

// True when the text, read in full, is an IPv4 or IPv6 address.
bool is_ip_address(const std::string& host);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string accept_key(std::string_view key);

// Checks the head of the service's reply to the opening handshake (status line and header lines
// up to and including the empty line) against the key the request sent.
std::expected<void, std::string> check_upgrade_reply(std::string_view head, std::string_view key);

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// One frame on the wire, FIN set; masked with the given key when it has one (clients must mask,
// servers must not).
Bytes encode_frame(Opcode opcode, std::span<const std::uint8_t> payload,
                   const std::uint8_t* mask_key = nullptr);

struct Message {
  Opcode opcode = Opcode::binary;  // text or binary for a data message, else the control frame's
  Bytes payload;
};

// How long a connection waits on a silent peer for connecting, reading or writing.
inline constexpr std::chrono::seconds default_io_timeout{30};

class Connection {
 public:
  // Resolves the host, tries each address in turn, wraps the stream in TLS for "wss" and runs
  // the opening handshake. When the environment names a proxy for the address (platform/proxy),
  // the connection goes to the proxy instead and asks it for a tunnel (CONNECT) first. Every
  // failure is a text (its cause is for diagnostics only). Each wait on the peer lasts at most
  // `io_timeout`; nothing at all, from the connection on (the tunnel included), goes on past
  // `deadline`, however the peer paces its bytes.
  static std::expected<std::unique_ptr<Connection>, std::string> connect(
      std::string_view url, std::chrono::milliseconds io_timeout = default_io_timeout,
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // Wraps a plain stream whose opening handshake is already behind it (a socket pair in tests);
  // `pending` is what was read past the handshake reply. The connection owns the descriptor.
  static std::unique_ptr<Connection> adopt(int fd, Bytes pending = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Raw stream access. `read_exact` first drains what the handshake read past the 101 reply.
  bool write_all(std::span<const std::uint8_t> data);
  bool read_exact(std::span<std::uint8_t> out);

  // Whether receive() sends the protocol's own answers: the pong to a ping, and the close frame
  // that answers the server's close or tells it why the connection fails.
  enum class Answers { send, withhold };

  // Reads one complete data message (reassembling fragments) or one control frame. A ping is
  // answered with a pong before it is handed over; a control frame that comes between the
  // fragments of a message is handed over alone, and the next call goes on with the message. A
  // close frame is answered with its code and ends the connection. Once the connection has
  // ended, every call fails with "connection closed". With the answers withheld the same rules
  // hold, but nothing at all goes out: for a caller that drops the stream right afterwards.
  std::expected<Message, std::string> receive(Answers answers = Answers::send);

  // The closing handshake: sends a close frame (normal closure) unless one has gone out, waits
  // a short while for the server's close frame, then ends the connection.
  void close();
  // Ends the connection without a WebSocket close frame and without a TLS close alert: for a
  // peer that expects the stream to be dropped (the key exchange's). The destructor does the same.
  void drop();
  // Whether the deadline given to connect() has passed; every read and write fails from then on.
  bool past_deadline() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace websocket
