// Regions made from files: the bytes arrive whole from the file's offset on, the region is sealed
// the way a receiver demands, a file that the kernel cannot send is still copied, and a file that
// cannot be read is told from a region that cannot be made.
#include "platform/shell/shell.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace shell {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((i * 31 + i / 4099) & 0xff);
  return out;
}

class Region : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("region-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  wire::Fd file_of(const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / "entry";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return wire::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  std::filesystem::path dir_;
};

TEST_F(Region, HoldsTheWholeFileAndIsSealed) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{3} << 20}) {
    const auto bytes = pattern(size);
    const auto file = file_of(bytes);
    ASSERT_TRUE(file);
    auto region = sealed_bytes_of_file(file.get());
    ASSERT_TRUE(region) << region.error().text;
    EXPECT_EQ(::fcntl(region->region.get(), F_GET_SEALS), wire::region_seals) << size;
    EXPECT_EQ(wire::read_region(region->region.get()), bytes) << size;
    // Sealed against writing: nothing can change the bytes after the receiver has looked.
    EXPECT_EQ(::write(region->region.get(), "x", 1), -1) << size;
  }
}

TEST_F(Region, StartsAtTheFilesOffset) {
  const auto bytes = pattern(10000);
  const auto file = file_of(bytes);
  ASSERT_EQ(::lseek(file.get(), 4000, SEEK_SET), 4000);
  auto region = sealed_bytes_of_file(file.get());
  ASSERT_TRUE(region) << region.error().text;
  EXPECT_EQ(wire::read_region(region->region.get()),
            std::vector<std::uint8_t>(bytes.begin() + 4000, bytes.end()));
}

// A pipe cannot be sent by the kernel into a region; its bytes are copied in pieces instead.
TEST_F(Region, CopiesWhatTheKernelCannotSend) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  wire::Fd read_end(ends[0]), write_end(ends[1]);
  const auto bytes = pattern(200000);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write_end.get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    write_end.reset();
  });
  auto region = sealed_bytes_of_file(read_end.get());
  writer.join();
  ASSERT_TRUE(region) << region.error().text;
  EXPECT_EQ(wire::read_region(region->region.get()), bytes);
}

TEST_F(Region, AFileThatCannotBeReadIsAReadingFailure) {
  const wire::Fd directory(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const wire::Fd write_only(::open((dir_ / "w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  for (const int fd : {directory.get(), write_only.get(), -1}) {
    auto region = sealed_bytes_of_file(fd);
    ASSERT_FALSE(region) << fd;
    EXPECT_TRUE(region.error().reading) << fd;
    EXPECT_TRUE(region.error().text.starts_with("cannot read the file: ")) << region.error().text;
  }
}

// A responder that does not pass regions on answers the region's bytes as raw bytes.
TEST_F(Region, ARespondersDefaultReadsTheBytesOut) {
  struct Recording final : Responder {
    std::optional<Bytes> bytes;
    void resolve(json) override {}
    void resolve_bytes(Bytes b) override { bytes = std::move(b); }
    void reject(json) override {}
  } responder;
  const auto bytes = pattern(70000);
  const auto file = file_of(bytes);
  auto region = sealed_bytes_of_file(file.get());
  ASSERT_TRUE(region);
  responder.resolve_sealed(std::move(*region));
  EXPECT_EQ(responder.bytes, bytes);
}

} // namespace
} // namespace shell
