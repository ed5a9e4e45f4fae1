// The shared regions that carry a call's raw bytes between the web process and the window.
#include <gtest/gtest.h>

#include "platform/shell/channel_wire.h"

namespace shell::wire {
namespace {

TEST(ChannelWire, ARegionRoundTripsItsBytes) {
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  auto fd = region_of(bytes);
  ASSERT_TRUE(fd) << fd.error();
  EXPECT_EQ(read_region(fd->get()), bytes);
}

// A sealed region's size is the sender's to choose, and a sparse one costs it nothing: one that
// cannot be held is refused with a text, never an exception that would unwind the answer.
TEST(ChannelWire, ARegionTooLargeToHoldIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers end the process on an allocation this large";
#endif
  Fd fd(::memfd_create("tovik-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(fd);
  const off_t huge = off_t{1} << 52;
  ASSERT_EQ(::ftruncate(fd.get(), huge), 0) << std::strerror(errno);
  ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, region_seals), 0);
  std::expected<std::vector<std::uint8_t>, std::string> read;
  ASSERT_NO_THROW(read = read_region(fd.get()));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the shared region is too large to read (4503599627370496 bytes)");
}

TEST(ChannelWire, AnUnsealedRegionIsRefused) {
  Fd fd(::memfd_create("tovik-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), 16), 0);
  EXPECT_EQ(read_region(fd.get()).error(), "the shared region is not sealed");
}

}  // namespace
}  // namespace shell::wire
