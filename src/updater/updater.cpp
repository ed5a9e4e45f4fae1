/*
 * Decides whether this build's commit hash is still accepted. check_update honours a skip
 * variable, then asks the main access point's version-hash path with the hash in the query. It
 * tells a body that could not be read whole apart from a request that failed, and passes the body
 * of any other answer to judge_reply. judge_reply parses that body as JSON and wants an object
 * whose "code" is unsigned 0 and which has "data". It reads "data" as a HashResponse record and
 * answers true only when the hash appears exactly in its list.
 */
#include "updater/updater.h"

#include <cstdlib>
#include <iostream>

#include "config/config.h"
#include "kx/records.h"
#include "platform/http/http.h"
#include "platform/text/json_text.h"
#include "platform/text/text.h"
#include "tovik/commit_hash.h"

namespace updater {
namespace {

using json = nlohmann::json;

constexpr char failed_prefix[] = "检测更新失败: ";

}  // namespace

// Only unparseable JSON and an unreadable record are errors; a parsed reply without the envelope,
// such as {"code":1}, answers false.
std::expected<bool, std::string> judge_reply(std::string_view body, std::string_view commit_hash) {
  auto parsed = text::parse_json(body);
  if (!parsed) {
    std::cerr << "检测更新解析失败: " << parsed.error() << std::endl;
    return std::unexpected(failed_prefix + parsed.error());
  }
  const json& reply = *parsed;
  if (!reply.is_object()) return false;
  const auto code = reply.find("code");
  // A code written as 0.0 parses as a float, not as unsigned, and so answers false.
  if (code == reply.end() || !code->is_number_unsigned() || code->get<std::uint64_t>() != 0) return false;
  const auto data = reply.find("data");
  if (data == reply.end()) return false;
  // The service's records all follow one set of reading rules.
  const auto hashes = kx::read_record<kx::HashResponse>(*data);
  if (!hashes) return std::unexpected("检测更新失败!");
  for (const auto& h : hashes->version_hash_list)
    if (h == commit_hash) return true;
  return false;
}

std::expected<bool, std::string> check_update() {
  // When the variable is set to text that is not valid UTF-8, it is ignored and the check runs.
  if (const char* skip = std::getenv("TOVIK_SKIP_UPDATE"); skip && text::is_valid_utf8(skip)) {
    std::cout << "TOVIK_SKIP_UPDATE is set, skipping update check" << std::endl;
    return true;
  }
  const std::string hash = settings::commit_hash;
  std::cout << "commit hash: " << hash << std::endl;
  std::cout << "check update: " << hash << std::endl;

  // Always the main access point, whatever session is being started.
  const auto main = config::endpoint_host("main");
  const std::string url = main.http_protocol + "://" + main.host + "/public/version-hash?hash=" + hash;
  auto response = http::http_get(url);
  if (!response && response.error().kind == http::Error::Kind::body) {
    // The answer arrived but its body could not be read whole: a failure to read the reply,
    // not one to ask.
    const std::string description = "Failed to get response body: " + response.error().message;
    std::cerr << "检测更新解析失败: " << description << std::endl;
    return std::unexpected(failed_prefix + description);
  }
  if (!response) {
    std::cerr << "检测更新请求失败: url=" << url << ", error=" << response.error().message << std::endl;
    return std::unexpected(failed_prefix + response.error().message);
  }
  // The status is never looked at, so a whole body under any status is judged, and an empty or
  // non-JSON body ends as a parse failure.
  const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
  return judge_reply(body, hash);
}

}  // namespace updater
