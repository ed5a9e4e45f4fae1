// The asset packer: every file of the page under its path, Brotli streams that give the bytes
// back, identical files stored once, and a page without index.html refused.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Decompresses into a 1 MiB buffer; the size argument goes in as the buffer's capacity and comes
// back as the decoded length, which the resize then trims to. A blob that decodes to more than 1
// MiB fails the expectation.
std::string unbrotli(const std::string& packed) {
  std::string out(1 << 20, '\0');
  std::size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()),
                                    &size, reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

class EmbedAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and remove_all clears what an earlier
    // run left behind if it stopped before TearDown.
    root_ = fs::temp_directory_path() / ("embed-assets-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Runs the packer named by EMBED_ASSETS on the page directory, the output source and the blob
  // directory, with its error output discarded.
  int pack() {
    const std::string cmd = std::string(EMBED_ASSETS) + " " + (root_ / "page").string() + " " +
                            (root_ / "out.cpp").string() + " " + (root_ / "blobs").string() +
                            " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // Gives the exit code, or -1 when the packer did not exit normally, so a crash never reads as
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path root_;
};

TEST_F(EmbedAssets, PacksEveryFileOnceByContent) {
  const std::string logo(3000, '\x89');
  write(root_ / "page/index.html", "<!doctype html><p>hello</p>");
  write(root_ / "page/favicon.png", logo);
  // The same 3000 bytes under a second name, so the packer must keep only one copy by content.
  write(root_ / "page/assets/tovik-Cea2h3La.png", logo);
  write(root_ / "page/assets/index-BY7Z1iUb.js", "console.log('hi')");
  ASSERT_EQ(pack(), 0);
  const std::string src = read(root_ / "out.cpp");
  for (const char* key : {"\"/index.html\"", "\"/favicon.png\"", "\"/assets/tovik-Cea2h3La.png\"",
                          "\"/assets/index-BY7Z1iUb.js\""})
    EXPECT_NE(src.find(key), std::string::npos) << key;
  // Three distinct contents, three blobs; the two logos point at the same one.
  std::size_t blobs = 0;
  for (const auto& e : fs::directory_iterator(root_ / "blobs")) {
    ++blobs;
    const std::string content = unbrotli(read(e.path()));
    EXPECT_TRUE(content == logo || content == "<!doctype html><p>hello</p>" ||
                content == "console.log('hi')");
  }
  EXPECT_EQ(blobs, 3u);
  std::smatch fav, logo_entry;
  // Captures the blob symbol that an entry points at; equal captures for the two logo paths mean
  // that they share one blob.
  ASSERT_TRUE(std::regex_search(src, fav, std::regex(R"("/favicon.png", std::span<const std::uint8_t>\((tovik_asset_blob_\d+))")));
  ASSERT_TRUE(std::regex_search(src, logo_entry, std::regex(R"("/assets/tovik-Cea2h3La.png", std::span<const std::uint8_t>\((tovik_asset_blob_\d+))")));
  EXPECT_EQ(fav[1], logo_entry[1]);

  // A second run over the same page leaves the generated source as it was.
  const auto before = fs::last_write_time(root_ / "out.cpp");
  // The write time staying the same shows that the packer leaves identical output untouched
  // instead of rewriting it.
  ASSERT_EQ(pack(), 0);
  EXPECT_EQ(fs::last_write_time(root_ / "out.cpp"), before);
}

TEST_F(EmbedAssets, APageWithoutIndexIsRefused) {
  write(root_ / "page/other.html", "x");
  EXPECT_NE(pack(), 0);
  // A refused page must also leave no generated source behind.
  EXPECT_FALSE(fs::exists(root_ / "out.cpp"));
}

}  // namespace
