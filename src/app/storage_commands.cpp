// The key-value cache and media cache commands.
#include <variant>

#include "app/commands.h"
#include "cache/cache.h"
#include "kvcache/kvcache.h"
#include "kx/client.h"

namespace app {
namespace {

// A logged-in session, or the failure to answer: the media cache serves only a logged-in user.
std::expected<void, std::string> require_login(AppState& state) {
  // Fails with get_api's text when no session is in place, otherwise with current_account's text
  // when the session has no account.
  auto api = get_api(state);
  if (!api) return std::unexpected(api.error());
  if (auto account = (*api)->current_account(); !account) return std::unexpected(account.error());
  return {};
}

}  // namespace

Answer cmd_get_kvcache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto key = call.text("key");
  if (!key) return Reject{key.error()};
  // The page cannot tell a missing value from an empty one, and does not need to.
  return json(kvcache::get_kvcache((*state)->data_dir, *key).value_or(""));
}

Answer cmd_set_kvcache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto key = call.text("key");
  if (!key) return Reject{key.error()};
  auto value = call.text("value");
  if (!value) return Reject{value.error()};
  // Once both texts are read the answer is null; set_kvcache reports nothing back.
  kvcache::set_kvcache((*state)->data_dir, *key, *value);
  return json(nullptr);
}

Answer cmd_check_cache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto uri = call.text("uri");
  if (!uri) return Reject{uri.error()};
  // Needs no login, unlike reading or storing an entry, and a directory at the entry's path also
  // answers true.
  return json(cache::check_cache((*state)->cache_dir, *uri));
}

Answer cmd_cache_resource(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  // The login is checked before the header and the body, so a logged-out page gets the login
  // failure even for a malformed request.
  if (auto ok = require_login(**state); !ok) return Reject{ok.error()};
  const auto uri = call.request().header("uri");
  if (!uri) return Reject{"MissingHeader"};
  if (!cache::is_valid_header_key(*uri)) return Reject{"header uri holds a character outside visible ASCII"};
  // The body must arrive as raw bytes; a JSON payload is rejected.
  const auto* body = std::get_if<shell::Bytes>(&call.request().payload);
  if (!body) return Reject{"RequestBodyMustBeRaw"};
  if (auto stored = cache::store_entry((*state)->cache_dir, *uri, *body); !stored) return Reject{stored.error()};
  return json(nullptr);
}

Answer cmd_get_cache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto uri = call.text("uri");
  if (!uri) return Reject{uri.error()};
  // Here the uri argument is read before the login check, so a missing argument is reported ahead
  // of a missing login.
  if (auto ok = require_login(**state); !ok) return Reject{ok.error()};
  auto entry = cache::open_entry((*state)->cache_dir, *uri);
  if (!entry)
    return Reject{entry.error()};
  // The kernel moves the file's bytes straight into the region that carries them to the page.
  auto bytes = shell::sealed_bytes_of_file(entry->get());
  // A failure while reading the file reads as a missing entry, while other failures keep their own
  // text.
  if (!bytes)
    return Reject{bytes.error().reading ? std::string(cache::entry_not_found) : bytes.error().text};
  return std::move(*bytes);
}

Answer cmd_remove_cache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto uri = call.text("uri");
  if (!uri) return Reject{uri.error()};
  // Resolves with the text, so a failed deletion reaches the page as a resolved value rather than
  // a rejection.
  return json(cache::remove_entry((*state)->cache_dir, *uri));
}

Answer cmd_clear_video_cache(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto freed = cache::clear_entries((*state)->cache_dir);
  if (!freed) return Reject{freed.error()};
  return json(*freed);
}

}  // namespace app
