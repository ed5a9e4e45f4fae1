// The page's permissions: which module calls the capability allows, with their URL scopes, and
// the routing of allowed calls to the modules.
#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/shell/plugin.h"

namespace shell {

// Names are compared byte by byte after std::tolower, so "content-type" finds "Content-Type"; the
// first match wins and the view points into this request's header.
std::optional<std::string_view> CommandRequest::header(std::string_view want) const {
  for (const auto& h : headers) {
    if (h.name.size() != want.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < want.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(want[i]));
    if (same) return h.value;
  }
  return std::nullopt;
}

std::string unknown_command(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

// "*" stands for any text, everything else for itself. Iterative with one backtrack point, so
// a hostile URL cannot make the match slow.
bool glob(std::string_view pattern, std::string_view text) {
  // mark is how far into text the latest star has reached; on a mismatch that star takes one more
  // character and matching restarts after it, so earlier stars are never retried. With "a*c"
  // against "abbc" the star takes "b", then "bb", and "c" then matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// host keeps the brackets of an IPv6 address and is lower-cased; port is text, empty when none is
// written; rest always starts with '/'.
struct Parts {
  std::string scheme, host, port, rest;
  bool userinfo = false;
};

// Splits "scheme://authority/rest". Only for URLs with an authority; answers nothing otherwise.
std::optional<Parts> split(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts parts;
  parts.scheme = lower(url.substr(0, colon));
  for (char c : parts.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  std::string_view after = url.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string("/") : std::string(after.substr(end));
  if (parts.rest.front() != '/') parts.rest.insert(parts.rest.begin(), '/');
  if (authority.find('@') != std::string_view::npos) parts.userinfo = true;
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      // "[::1]:8080" gives host "[::1]" and port "8080"; anything but ':' right after ']' is
      // refused.
      parts.port = std::string(host.substr(close + 2));
    }
    host = host.substr(0, close + 1);
  } else if (const auto c = host.rfind(':'); c != std::string_view::npos) {
    // The last colon splits off the port: "a.com:443" gives "443", and "a.com:" an empty port, the
    // same as none.
    parts.port = std::string(host.substr(c + 1));
    host = host.substr(0, c);
  }
  // Characters that have no place in a host name would let a wildcard reach beyond it.
  for (char c : host)
    if (c == '\\' || c == '%' || std::isspace(static_cast<unsigned char>(c)) ||
        static_cast<unsigned char>(c) < 0x20)
      return std::nullopt;
  parts.host = lower(host);
  return parts;
}

}  // namespace

bool url_matches(std::string_view pattern, std::string_view url) {
  // A pattern without "://" is globbed against the whole URL as written, with no case folding.
  if (pattern.find("://") == std::string_view::npos) return glob(pattern, url);
  const auto p = split(pattern);
  const auto u = split(url);
  if (!p || !u || u->userinfo || u->host.empty()) return false;
  const std::string pattern_rest = p->rest == "/" && pattern.back() != '/' ? "/*" : p->rest;
  // A bare "*" as the authority stands for any host with any port.
  const bool any_port = p->host == "*" && p->port.empty();
  return glob(p->scheme, u->scheme) && glob(p->host, u->host) &&
         (any_port || glob(p->port, u->port)) &&
         glob(pattern_rest, u->rest);
}

std::optional<std::string> refusal(const Context& context, std::string_view window,
                                   std::string_view module, std::string_view call,
                                   const json& args) {
  const std::string denied =
      "not allowed: plugin:" + std::string(module) + "|" + std::string(call);
  // Calls from any window but the capability window are refused whatever the permissions say.
  if (window != context.capability_window) return denied;
  // Only the first permission naming this module and call is consulted, and one without URL scopes
  // allows the call with any arguments.
  const auto it = std::find_if(context.permissions.begin(), context.permissions.end(),
                               [&](const Permission& p) { return p.module == module && p.call == call; });
  if (it == context.permissions.end()) return denied;
  if (it->url_scopes.empty()) return std::nullopt;
  // A scoped call names its URL in "url"; the calls that act on a URL must name one.
  const bool takes_url = (module == "http" && call == "fetch") || (module == "opener" && call == "open_url");
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end()) {
    if (takes_url) return denied + " without a URL";
    return std::nullopt;
  }
  if (!url->is_string()) return denied + ": the URL is not a string";
  const auto& text = url->get_ref<const std::string&>();
  for (const auto& pattern : it->url_scopes)
    if (url_matches(pattern, text)) return std::nullopt;
  return denied + " for this URL";
}

PageModule* PluginRouter::find(std::string_view module) const {
  for (const auto& p : plugins_)
    if (p->name() == module) return p.get();
  return nullptr;
}

void PluginRouter::dispatch(CommandRequest&& request) {
  // Copied out first so the catch block can still answer after the payload has been moved out of
  // the request.
  auto responder = request.responder;
  try {
    constexpr std::string_view prefix = "plugin:";
    std::string_view rest = std::string_view(request.name).substr(prefix.size());
    const auto bar = rest.find('|');
    PageModule* plugin = bar == std::string_view::npos ? nullptr : find(rest.substr(0, bar));
    if (!plugin) {
      responder->reject(unknown_command(request.name));
      return;
    }
    const std::string module(rest.substr(0, bar));
    const std::string call(rest.substr(bar + 1));
    json args = json::object();
    if (auto* j = std::get_if<json>(&request.payload)) {
      if (!j->is_null()) args = std::move(*j);
    } else {
      responder->reject("plugin:" + module + "|" + call + " takes JSON arguments, not raw bytes");
      return;
    }
    if (!args.is_object()) {
      responder->reject("plugin:" + module + "|" + call + " takes a JSON object of arguments");
      return;
    }
    // Permissions are checked only once the arguments have the right shape, and always for the
    // "main" window, so a refused call never reaches the plugin.
    if (auto refused = refusal(context_, "main", module, call, args)) {
      responder->reject(*refused);
      return;
    }
    // From here the plugin answers through the responder; an exception thrown while it takes the
    // call is turned into a rejection below.
    plugin->call(PluginCall{call, std::move(args), responder});
  } catch (const std::exception& e) {
    responder->reject(std::string(e.what()));
  }
}

}  // namespace shell
