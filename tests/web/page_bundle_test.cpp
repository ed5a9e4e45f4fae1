// The built page: the document's shape, the file names the embedded table relies on, one icon
// for both of its names, and nothing fetched from elsewhere at run time.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The built page's directory, taken from the TOVIK_PAGE_DIR build definition.
const fs::path page_dir{TOVIK_PAGE_DIR};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Paths of the asset files whose name matches `pattern`, e.g. "index-[^.]{8}\\.js".
std::vector<std::string> assets_matching(const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  // Looks only at names directly under assets; regex_match needs the whole file name to match, not
  // just a part of it.
  for (const auto& e : fs::directory_iterator(page_dir / "assets"))
    if (std::regex_match(e.path().filename().string(), re)) found.push_back(e.path().filename().string());
  return found;
}

// A dash followed by eight characters drawn from letters, digits, "_" and "-", the hash part of
// the built file names.
constexpr char hash8[] = "-[A-Za-z0-9_-]{8}";

TEST(PageBundle, DocumentHasTheFixedHeadAndOnlyTheMountPoint) {
  const std::string html = read(page_dir / "index.html");
  for (const char* needle : {"<html lang=\"en\"", "<meta charset=\"UTF-8\"",
           "<link rel=\"icon\" type=\"image/png\" href=\"./favicon.png\"",
           "content=\"width=device-width, initial-scale=1.0\"", "<title>tovik player</title>"})
    EXPECT_NE(html.find(needle), std::string::npos) << needle;

  const std::regex script("<script type=\"module\"[^>]*src=\"/assets/index" + std::string(hash8) + "\\.js\"");
  const std::regex style("<link rel=\"stylesheet\"[^>]*href=\"/assets/index" + std::string(hash8) + "\\.css\"");
  // Exactly one script tag and one style sheet link must point at the hashed main bundle.
  EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), script), std::sregex_iterator()), 1);
  EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), style), std::sregex_iterator()), 1);
  // Searching again just after the first "<script" must find nothing.
  EXPECT_EQ(html.find("<script", html.find("<script") + 1), std::string::npos) << "one script only";

  // If "<body>" is absent, find gives npos and substr throws std::out_of_range, so the test fails.
  const auto body = html.substr(html.find("<body>"));
  // The body may hold nothing but the empty app mount point, with whitespace allowed around it.
  EXPECT_TRUE(std::regex_search(body, std::regex("^<body>\\s*<div id=\"app\"></div>\\s*</body>")));
}

TEST(PageBundle, MainBundleAndEachLazyScreenHaveTheirOwnScriptAndStyleSheet) {
  for (const std::string name : {"index", "PDFViewer", "MarkdownViewer", "ZipDownload"}) {
    EXPECT_EQ(assets_matching(name + hash8 + "\\.js").size(), 1U) << name;
    EXPECT_EQ(assets_matching(name + hash8 + "\\.css").size(), 1U) << name;
  }
}

TEST(PageBundle, IconIsOne512PixelPngUnderBothNames) {
  const std::string icon = read(page_dir / "favicon.png");
  // 24 bytes cover the 8-byte signature, the IHDR chunk's length and type, and then its width and
  // height.
  ASSERT_GE(icon.size(), 24U);
  EXPECT_EQ(icon.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(icon.substr(12, 4), "IHDR");
  // PNG stores its numbers big-endian, so the first byte is the highest one.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(icon[at]) << 24) | (static_cast<unsigned char>(icon[at + 1]) << 16) |
           (static_cast<unsigned char>(icon[at + 2]) << 8) | static_cast<unsigned char>(icon[at + 3]);
  };
  // The width sits at byte 16 and the height at byte 20; both must be 512.
  EXPECT_EQ(be32(16), 512U);
  EXPECT_EQ(be32(20), 512U);

  const auto logos = assets_matching(std::string("tovik") + hash8 + "\\.png");
  ASSERT_EQ(logos.size(), 1U);
  // The hashed logo in assets must be byte for byte the same file as the favicon.
  EXPECT_EQ(read(page_dir / "assets" / logos[0]), icon);
}

TEST(PageBundle, NothingIsLoadedFromAnotherHost) {
  // Style sheets may not pull fonts or images from elsewhere, nor the document scripts.
  const std::regex remote(R"((url\(\s*['"]?|@import\s+['"]?|src=['"])(https?:)?//)");
  std::vector<fs::path> files{page_dir / "index.html"};
  for (const auto& e : fs::directory_iterator(page_dir / "assets"))
    if (e.path().extension() == ".css") files.push_back(e.path());
  for (const auto& f : files) {
    const std::string text = read(f);
    EXPECT_FALSE(std::regex_search(text, remote)) << f;
  }
}

}  // namespace
