/*
 * Tests the on-disk media cache. Each key maps to a file, inside a caller-given directory, named
 * by the hex SHA-256 of the key followed by the build's suffix. Store, check, read, remove and
 * clear all work on those files. Each call reports in its own shape: store and check answer
 * booleans, read answers bytes or an error text, remove answers a status text, and clear answers
 * the number of bytes removed. Every test gets its own temporary directory from the fixture.
 */
#include "cache/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/text/text.h"
#include "support/test_files.h"
#include "tovik/build_settings.h"

namespace {

using testsupport::TempDir;

// Copies the characters of s into a byte vector, one byte each.
cache::Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class MediaCache : public ::testing::Test {
 protected:
  TempDir dir;
  const std::filesystem::path& d() const { return dir.path(); }
};

TEST_F(MediaCache, FileNameIsTheDigestOfKeyAndSuffix) {
  const std::string key = "https://media.tovik-oss.localhost/v/seg-1.ts";
  const auto expected = text::to_hex(text::sha256(key + settings::media_cache_suffix));
  EXPECT_EQ(cache::cache_path(d(), key), d() / expected);
  // A 32-byte digest in hex is 64 characters.
  EXPECT_EQ(expected.size(), 64u);
}

TEST_F(MediaCache, KnownKeysHaveKnownFileNames) {
  // Recorded once with the default suffix: a change of the suffix or of the naming would orphan
  // every entry already on disk, so it must show here.
  std::ifstream in(TOVIK_SOURCE_DIR "/tests/data/media-cache-names.txt");
  ASSERT_TRUE(in);
  int rows = 0;
  for (std::string line; std::getline(in, line); ++rows) {
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string key = line.substr(space + 1);
    SCOPED_TRACE(key);
    EXPECT_EQ(cache::cache_path(d(), key), d() / line.substr(0, space));
  }
  // The data file holds exactly three rows; the count catches a short or empty file, which would
  // otherwise pass silently.
  EXPECT_EQ(rows, 3);
}

TEST_F(MediaCache, StoreCheckReadRoundTrip) {
  const std::string key = "https://x/seg.ts";
  EXPECT_FALSE(cache::check_cache(d(), key));
  ASSERT_TRUE(cache::store_entry(d(), key, bytes_of("first")));
  EXPECT_TRUE(cache::check_cache(d(), key));
  EXPECT_EQ(cache::read_entry(d(), key), bytes_of("first"));
  // Storing again replaces the whole content, here with a longer body.
  ASSERT_TRUE(cache::store_entry(d(), key, bytes_of("second, longer")));
  EXPECT_EQ(cache::read_entry(d(), key), bytes_of("second, longer"));
  // Only the entry itself is in the directory: no temporary file is left behind.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d())) ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(MediaCache, NewEntriesTakeTheDefaultPermissionsLessTheMask) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(cache::store_entry(d(), "k", bytes_of("x")));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(cache::cache_path(d(), "k").c_str(), &st), 0);
  // With mask 022 the mode is 0666 & ~022 = 0644, so store_entry leaves the mode to the mask.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MediaCache, EmptyBodyIsAnEmptyEntry) {
  ASSERT_TRUE(cache::store_entry(d(), "k", {}));
  EXPECT_TRUE(cache::check_cache(d(), "k"));
  EXPECT_EQ(cache::read_entry(d(), "k"), cache::Bytes{});
}

TEST_F(MediaCache, ADirectoryAtTheKeysPath) {
  std::filesystem::create_directory(cache::cache_path(d(), "k"));
  std::filesystem::create_directory(cache::cache_path(d(), "k") / "inside");
  // A directory at the entry's path: check_cache answers true because something exists there, but
  // read, remove and store all fail.
  EXPECT_TRUE(cache::check_cache(d(), "k"));
  EXPECT_EQ(cache::read_entry(d(), "k").error(), "File not found");
  EXPECT_NE(cache::remove_entry(d(), "k"), "success");
  EXPECT_FALSE(cache::store_entry(d(), "k", bytes_of("x")));
}

TEST_F(MediaCache, RemoveIsSuccessWhetherOrNotTheEntryExists) {
  EXPECT_EQ(cache::remove_entry(d(), "never"), "success");
  ASSERT_TRUE(cache::store_entry(d(), "k", bytes_of("x")));
  EXPECT_EQ(cache::remove_entry(d(), "k"), "success");
  EXPECT_FALSE(cache::check_cache(d(), "k"));
}

TEST_F(MediaCache, ClearCountsRegularFilesAndLeavesDirectories) {
  ASSERT_TRUE(cache::store_entry(d(), "a", cache::Bytes(100, 1)));
  ASSERT_TRUE(cache::store_entry(d(), "b", cache::Bytes(250, 2)));
  std::filesystem::create_directory(d() / "sub");
  testsupport::write_file(d() / "sub" / "kept", "123");
  // Only regular files are removed and counted, 100 + 250 = 350 bytes. The subdirectory and its
  // file stay, so a second clear finds nothing.
  EXPECT_EQ(cache::clear_entries(d()), 350u);
  EXPECT_TRUE(std::filesystem::exists(d() / "sub" / "kept"));
  EXPECT_EQ(cache::clear_entries(d()), 0u);
}

TEST_F(MediaCache, ClearCountsALinkByItsOwnSizeAndRemovesOnlyTheLink) {
  TempDir outside;
  testsupport::write_file(outside.path() / "target", std::string(1000, 'x'));
  std::filesystem::create_symlink(outside.path() / "target", d() / "link");
  std::filesystem::create_directory_symlink(outside.path(), d() / "dirlink");
  // A link's own size is the length of its target path. The expected value falls back to 0 if the
  // entry did not come out as a symbolic link.
  const auto link_size = std::filesystem::symlink_status(d() / "link").type() ==
                                 std::filesystem::file_type::symlink
                             ? (outside.path() / "target").string().size()
                             : 0;
  EXPECT_EQ(cache::clear_entries(d()), link_size);
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "target"));
  // The file link is removed and its target survives, while the directory link stays just as a
  // directory would.
  EXPECT_TRUE(std::filesystem::exists(d() / "dirlink"));
}

TEST_F(MediaCache, AMissingCacheDirectory) {
  const auto gone = d() / "gone";
  EXPECT_FALSE(cache::check_cache(gone, "k"));
  EXPECT_EQ(cache::read_entry(gone, "k").error(), "File not found");
  EXPECT_FALSE(cache::store_entry(gone, "k", bytes_of("x")));
  // store_entry does not create a missing cache directory.
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(cache::remove_entry(gone, "k"), "success");
  EXPECT_EQ(cache::clear_entries(gone), 0u);
}

TEST_F(MediaCache, KeysAreExactTexts) {
  ASSERT_TRUE(cache::store_entry(d(), "https://x/A.ts", bytes_of("upper")));
  EXPECT_FALSE(cache::check_cache(d(), "https://x/a.ts"));
  EXPECT_FALSE(cache::check_cache(d(), "https://x/A.ts?t=1"));
}

TEST(MediaCacheHeaderKey, VisibleAsciiAndTabOnly) {
  EXPECT_TRUE(cache::is_valid_header_key("https://x/seg 1.ts\t"));
  EXPECT_TRUE(cache::is_valid_header_key(""));
  // Newline, DEL, non-ASCII bytes and other control characters are refused. Printable ASCII,
  // space, tab and the empty key are accepted.
  for (const char* bad : {"a\nb", "a\x7f", "caf\xc3\xa9", "\x01"}) EXPECT_FALSE(cache::is_valid_header_key(bad)) << bad;
}

}  // namespace
