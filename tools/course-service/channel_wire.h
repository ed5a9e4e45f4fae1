// The forms that the service shares with the client, written here on their own and not taken
// from the client, so that a misreading on either side shows as a failed exchange or login: the
// scrambling of key-exchange packets with the packet key, the session token derived from the
// session keys, and the keyed password hash.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace course::wire {

using Key = std::array<std::uint8_t, 32>;

// Scrambles a payload as it is sent: every byte XORed with the key byte at its position (the key
// repeats), then each byte XORed with its successor, the last one with the already chained
// first byte.
void scramble(std::span<std::uint8_t> payload, std::string_view packet_key);

// Undoes `scramble` on a payload as it was read.
void unscramble(std::span<std::uint8_t> payload, std::string_view packet_key);

// The session token that the client sends in "X-Kx-Token": lower-case hex of the SHA-256 of the
// client's receive key followed by its transmit key. The client's receive key is the service's
// transmit key, and the other way round.
std::string session_token(const Key& service_rx, const Key& service_tx);

// The password hash the client sends for a password: the keyed hash of the password's bytes with
// the build's password-hash context and key, 32 bytes as lower-case hex. The service keeps only
// such hashes; this computes one for new demo data ("course-service --hash-password TEXT").
std::string password_hash(std::string_view password);

} // namespace course::wire
