// A sealed reply body: Base64 of a secretbox under the session's receiving key. Any body is
// opened without harm; a reply sealed with the key opens to its value, and only with that key.
#include "fuzz.h"
#include "kx/client.h"
#include "kx/kx_ws.h"
#include "platform/text/json_text.h"
#include "platform/text/text.h"
#include "tovik/build_settings.h"

namespace {

kx::KxSession session_of(std::uint8_t seed) {
  kx::Key rx{}, tx{};
  rx.fill(seed);
  tx.fill(static_cast<std::uint8_t>(seed + 1));
  return kx::new_kx_session(rx, tx);
}

std::string seal(const kx::Key& key, std::string_view plain) {
  std::vector<std::uint8_t> sealed(plain.size() + hydro_secretbox_HEADERBYTES);
  hydro_secretbox_encrypt(sealed.data(), plain.data(), plain.size(), 1, settings::secretbox_context,
                          key.data());
  return text::base64_encode(sealed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kx::KxSession ours = session_of(1);
  static const kx::KxSession other = session_of(7);
  const auto input = fuzz::text_of(data, size);
  (void)kx::detail::open_reply(ours, text::as_bytes(input));

  const std::string body = seal(ours.rx, input);
  const auto opened = kx::detail::open_reply(ours, text::as_bytes(body));
  if (text::is_valid_utf8(input)) {
    if (const auto expected = text::parse_json(input)) {
      fuzz::require(opened && *opened == *expected);
    } else {
      fuzz::require(!opened);
    }
  } else {
    fuzz::require(!opened);
  }
  fuzz::require(!kx::detail::open_reply(other, text::as_bytes(body)));
  return 0;
}
