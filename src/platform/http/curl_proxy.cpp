#include "platform/http/curl_proxy.h"

#include "platform/proxy/proxy.h"

#include <curl/curl.h>
#include <memory>

namespace http {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* s) const { curl_free(s); }
};

std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value)
    return {};
  return std::unique_ptr<char, TextFree>(value).get();
}

} // namespace

std::expected<void, std::string> use_environment_proxy(CURL* h, const std::string& url) {
  std::optional<proxy::Proxy> chosen;
  // A URL that does not parse is libcurl's to refuse; it goes nowhere either way.
  if (std::unique_ptr<CURLU, UrlFree> u(curl_url());
      u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto p =
        proxy::proxy_for(url_part(u.get(), CURLUPART_SCHEME), url_part(u.get(), CURLUPART_HOST));
    if (!p)
      return std::unexpected("proxy: " + p.error());
    chosen = std::move(*p);
  }
  // An empty no-proxy list keeps libcurl from reading no_proxy itself; an empty proxy keeps it
  // from reading the proxy variables.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!chosen) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return {};
  }
  // libcurl copies every text it is given.
  curl_easy_setopt(h, CURLOPT_PROXY, chosen->url().c_str());
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (!chosen->user.empty() || !chosen->password.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, chosen->user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, chosen->password.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  return {};
}

} // namespace http
