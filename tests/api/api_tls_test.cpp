// The same commands over TLS, with the host names of production: the media addresses that the
// records carry then name the storage host, and the client trusts the test's own CA.
#include "api/api_fixture.h"

#include <cstdlib>

namespace apitest {
namespace {

class TlsTest : public ApiTest {
protected:
  TlsTest() : ApiTest(testsupport::TestCerts::tls_args(), true) {
    ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1);
  }
  ~TlsTest() override { ::unsetenv("SSL_CERT_FILE"); }

  std::string media() const {
    return "https://media.tovik-oss.localhost:" + std::to_string(service_.port());
  }
};

TEST_F(TlsTest, LoginCatalogueAndMediaOverTls) {
  ASSERT_EQ(login("student", "student123")["status"], "success");
  auto catalogue = json::parse(call("get_playlist").text());
  EXPECT_EQ(catalogue["courses"][1]["image_url"], media() + "/images/rust.png");
  auto resource = json::parse(call("get_section_res", {{"sectionId", "s-go-1"}}).text());
  const std::string url = resource["url"];
  EXPECT_EQ(url, media() + "/hls/s-go-1/index.m3u8");
  // The address works: the storage host is this service too, under the same certificate.
  auto playlist = http::http_get(url);
  ASSERT_TRUE(playlist) << playlist.error().message;
  EXPECT_EQ(playlist->status, 200);
  EXPECT_EQ(std::string(playlist->body.begin(), playlist->body.begin() + 7), "#EXTM3U");
  EXPECT_EQ(log_.sealed_bodies("/kx/courses/playlists").size(), 1u);
}

TEST_F(TlsTest, ValidationAsksTheMainHostOverHttps) {
  EXPECT_EQ(call("validate_endpoint", {{"endpoint", "demo"}}).value, json(true));
  EXPECT_EQ(call("validate_endpoint", {{"endpoint", "unknown1"}}).value, json(false));
}

} // namespace
} // namespace apitest
