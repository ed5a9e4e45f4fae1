// hydro_hash (a Gimli sponge with a block-aligned header) and the KDF built the same way.
#include "platform/hydrogen/hydrogen_internal.h"
#include "platform/hydrogen/sponge.h"

#include <algorithm>
#include <cstring>

using namespace hydro_internal;

namespace {

// Offset of a finalised ("spent") state: the next absorbed byte starts with a permutation.
constexpr uint8_t kSpent = gimli_RATE;

void absorb(const GimliImpl& g, hydro_hash_state* st, const uint8_t* in, std::size_t len) {
  if (len == 0)
    return;
  std::size_t off = st->buf_off;
  if (off == kSpent) {
    g.permute(st->state, kTagPlain);
    off = 0;
  }
  if (off != 0) {
    const std::size_t n = std::min(gimli_RATE - off, len);
    xor_state(st->state, off, in, n);
    off += n;
    in += n;
    len -= n;
    if (off < gimli_RATE) {
      st->buf_off = static_cast<uint8_t>(off);
      return;
    }
    g.permute(st->state, kTagPlain);
    off = 0;
  }
  const std::size_t blocks = len / gimli_RATE;
  if (blocks != 0)
    g.absorb(st->state, in, blocks, kTagPlain);
  const std::size_t tail = len % gimli_RATE;
  xor_state(st->state, 0, in + blocks * gimli_RATE, tail);
  st->buf_off = static_cast<uint8_t>(tail);
}

// An output length of 0 (finalise without output) or 16..65535, and somewhere to write it.
bool valid_output(const uint8_t* out, std::size_t out_len) {
  if (out_len == 0)
    return true;
  return out != nullptr && out_len >= hydro_hash_BYTES_MIN && out_len <= hydro_hash_BYTES_MAX;
}

// Final of 4.3: length encoding, XOF padding, squeeze, leave the state spent. Length 0
// finalises without output (the handshake transcript does this).
int finish(const GimliImpl& g, hydro_hash_state* st, uint8_t* out, std::size_t out_len) {
  if (!valid_output(out, out_len) || st->buf_off > kSpent)
    return -1;
  uint8_t enc[4];
  std::size_t enc_len;
  if (out_len < 256) {
    enc[0] = 1;
    enc[1] = static_cast<uint8_t>(out_len);
    enc[2] = 0;
    enc_len = 3;
  } else {
    enc[0] = 2;
    enc[1] = static_cast<uint8_t>(out_len);
    enc[2] = static_cast<uint8_t>(out_len >> 8);
    enc[3] = 0;
    enc_len = 4;
  }
  absorb(g, st, enc, enc_len);
  pad(st->state, st->buf_off, kDomainXof);
  const std::size_t blocks = out_len / gimli_RATE;
  if (blocks != 0)
    g.squeeze(st->state, out, blocks, kTagPlain);
  const std::size_t rest = out_len % gimli_RATE;
  if (rest != 0) {
    g.permute(st->state, kTagPlain);
    read_state(st->state, 0, out + blocks * gimli_RATE, rest);
  }
  st->buf_off = kSpent;
  return 0;
}

// Absorbs a header made of `prefix` (6 bytes), the context, two zero bytes and a 32-byte key (or
// a zero key length), padded with zeros to `header_len`. The caller appends nothing else.
void absorb_header(const GimliImpl& g, hydro_hash_state* st, const uint8_t (&prefix)[6],
                   const char ctx[8], const uint8_t* key, uint8_t* header, std::size_t header_len) {
  std::memset(header, 0, header_len);
  std::memcpy(header, prefix, sizeof prefix);
  std::memcpy(header + 6, ctx, 8);
  if (key != nullptr) {
    header[16] = hydro_hash_KEYBYTES;
    std::memcpy(header + 17, key, hydro_hash_KEYBYTES);
  }
  std::memset(st, 0, sizeof *st);
  absorb(g, st, header, header_len);
}

constexpr uint8_t kHashPrefix[6] = {0x04, 'k', 'm', 'a', 'c', 0x08};
constexpr uint8_t kKdfPrefix[6] = {0x04, 't', 'm', 'a', 'c', 0x08};

} // namespace

int hydro_hash_init(hydro_hash_state* state, const char ctx[hydro_hash_CONTEXTBYTES],
                    const uint8_t key[hydro_hash_KEYBYTES]) {
  uint8_t header[64];
  const std::size_t len = key == nullptr ? 32 : 64;
  absorb_header(gimli(), state, kHashPrefix, ctx, key, header, len);
  hydro_memzero(header, sizeof header);
  return 0;
}

int hydro_hash_update(hydro_hash_state* state, const void* in_, size_t in_len) {
  if (state->buf_off > kSpent)
    return -1;
  absorb(gimli(), state, static_cast<const uint8_t*>(in_), in_len);
  return 0;
}

int hydro_hash_final(hydro_hash_state* state, uint8_t* out, size_t out_len) {
  return finish(gimli(), state, out, out_len);
}

int hydro_hash_hash(uint8_t* out, size_t out_len, const void* in_, size_t in_len,
                    const char ctx[hydro_hash_CONTEXTBYTES],
                    const uint8_t key[hydro_hash_KEYBYTES]) {
  if (!valid_output(out, out_len))
    return -1;
  hydro_hash_state st;
  hydro_hash_init(&st, ctx, key);
  hydro_hash_update(&st, in_, in_len);
  const int rc = hydro_hash_final(&st, out, out_len);
  hydro_memzero(&st, sizeof st);
  return rc;
}

namespace hydro_internal {

int kdf_derive_from_key(uint8_t* subkey, std::size_t subkey_len, uint64_t subkey_id,
                        const char ctx[kdf_CONTEXTBYTES], const uint8_t key[kdf_KEYBYTES]) {
  if (subkey_len < hydro_hash_BYTES_MIN || subkey_len > hydro_hash_BYTES_MAX)
    return -1;
  const GimliImpl& g = gimli();
  uint8_t header[80];
  hydro_hash_state st;
  absorb_header(g, &st, kKdfPrefix, ctx, key, header, 64);
  std::memset(header + 64, 0, 16);
  header[64] = 0x08;
  store_le64(header + 65, subkey_id);
  absorb(g, &st, header + 64, 16);
  const int rc = finish(g, &st, subkey, subkey_len);
  hydro_memzero(header, sizeof header);
  hydro_memzero(&st, sizeof st);
  return rc;
}

} // namespace hydro_internal
