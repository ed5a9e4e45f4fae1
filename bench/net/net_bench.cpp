// The secure channel's cost on loopback: one sealed request round trip against a plain POST of
// the same JSON body to the same stand-in service over the same kind of HTTP client; and a 2 MiB
// media-cache read through the command surface (dispatch_command and its command thread; the
// window's channel adds the web view's own transfer on top).
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app_state.h"
#include "app/surface.h"
#include "cache/cache.h"
#include "config/config.h"
#include "config/testing.h"
#include "kx/client.h"
#include "platform/http/http.h"
#include "platform/text/text.h"
#include "support/course_service.h"
#include "support/fake_responder.h"
#include "support/test_files.h"

namespace {

using nlohmann::json;

// One service and one session for the whole run.
struct Channel {
  testsupport::CourseService service{{"--no-log"}};
  std::unique_ptr<kx::KxClient> client;
  std::shared_ptr<http::Client> plain_client;

  Channel() {
    config::testing::set_main_api_host(service.host());
    config::set_config(config::default_config());
    auto session = kx::kx_handshake();
    if (!session) throw std::runtime_error(session.error());
    client = std::make_unique<kx::KxClient>(std::move(*kx::new_kx_client(std::move(*session))));
    plain_client = *http::Client::create();
  }
  static Channel& get() {
    static Channel c;
    return c;
  }
};

json body_of(std::size_t size) {
  return json{{"section_id", "sec-000123"}, {"note", std::string(size, 'x')}};
}

void BM_SealedRoundTrip(benchmark::State& s) {
  Channel& c = Channel::get();
  const json body = body_of(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) {
    auto r = kx::send_request(*c.client, "/__test/echo", body, "user-token");
    if (!r) s.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SealedRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

void BM_PlainPostRoundTrip(benchmark::State& s) {
  Channel& c = Channel::get();
  const std::string plain = body_of(static_cast<std::size_t>(s.range(0))).dump();
  const std::string url = "http://" + c.service.host() + "/__test/plain-echo";
  const http::Header headers[] = {{"X-Kx-Token", c.client->session.kx_token}, {"Authorization", "user-token"}};
  for (auto _ : s) {
    auto r = c.plain_client->post(url, headers, text::as_bytes(plain));
    if (!r) s.SkipWithError(r.error().message.c_str());
    // The same parse of the reply that the sealed path does.
    benchmark::DoNotOptimize(json::parse(r->body.begin(), r->body.end()));
  }
}
BENCHMARK(BM_PlainPostRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

void BM_GetCache2MiB(benchmark::State& s) {
  testsupport::TempDir dir;
  auto state = std::make_shared<app::AppState>();
  state->data_dir = dir.path();
  state->cache_dir = dir.path() / "cache";
  std::filesystem::create_directory(state->cache_dir);
  // A logged-in session object; no request goes to the service.
  auto api = std::make_shared<kx::KxApi>(kx::KxClient{kx::new_kx_session(kx::Key{}, kx::Key{}), nullptr});
  api->set_user({"ann", "token"});
  state->api.api = api;
  app::register_state(state);
  const std::string uri = "https://media.tovik-oss.localhost/v1/seg-00001.ts";
  (void)cache::store_entry(state->cache_dir, uri, cache::Bytes(2 << 20, 0x5a));
  for (auto _ : s) {
    auto w = std::make_shared<testsupport::FakeResponder>();
    app::dispatch_command(shell::CommandRequest{"get_cache", json{{"uri", uri}}, {}, w});
    const auto answer = w->wait();
    const auto* bytes = std::get_if<testsupport::ResolvedBytes>(&answer);
    if (!bytes || bytes->bytes.size() != (2u << 20)) s.SkipWithError("wrong answer");
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * (2 << 20));
  app::register_state(nullptr);
}
BENCHMARK(BM_GetCache2MiB)->UseRealTime();

}  // namespace
