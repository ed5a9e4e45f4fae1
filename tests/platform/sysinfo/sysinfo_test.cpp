/*
 * Checks the sysinfo parsers against fixed text and then checks the live reader against what this
 * machine reports. The `parse` functions take file contents as strings and return `std::nullopt`
 * or empty fields when a value is missing, malformed or too large. `system_reader()` is the only
 * part that touches the real system, so its checks allow for fields that may be unknown.
 */
#include "platform/sysinfo/sysinfo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace sysinfo;

TEST(SysinfoParse, MemTotalInBytes) {
  EXPECT_EQ(parse::meminfo_total("MemTotal:       16318436 kB\nMemFree: 1 kB\n"),
            16318436ull * 1024);
  EXPECT_EQ(parse::meminfo_total("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse::meminfo_total("MemTotal: lots kB\n"), std::nullopt);
}

// A total that does not fit 64 bits once scaled is unknown, never a wrapped small number.
TEST(SysinfoParse, MemTotalBeyondSixtyFourBitsIsUnknown) {
  // The last case shows that a later MemTotal line that would fit does not replace an earlier one
  // that overflows.
  const struct {
    const char* text;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"MemTotal: 18014398509481983 kB\n", 18014398509481983ull * 1024},
      {"MemTotal: 18014398509481984 kB\n", std::nullopt},
      {"MemTotal: 18014398509481985 kB\n", std::nullopt},
      {"MemTotal: 18446744073709551615 kB\n", std::nullopt},
      {"MemTotal: 18446744073709551615\n", 18446744073709551615ull},
      {"MemTotal: 18446744073709551616\n", std::nullopt},
      {"MemTotal: 18014398509481985 kB\nMemTotal: 5 kB\n", std::nullopt},
  };
  // 18014398509481983 kB is 18446744073709550592 bytes, just under the 64-bit maximum of
  // 18446744073709551615; one more kB scales to exactly 2^64 and must be refused.
  for (const auto& c : cases)
    EXPECT_EQ(parse::meminfo_total(c.text), c.total) << c.text;
}

TEST(SysinfoParse, PhysicalCoresCountDistinctPackageAndCore) {
  // Two packages of two cores with hyper-threading: eight logical processors, four cores.
  std::string text;
  int cpu = 0;
  // The loops run package, thread, core, so the eight processors repeat each (physical id, core
  // id) pair twice, and only the four distinct pairs count.
  for (int package = 0; package < 2; ++package)
    for (int thread = 0; thread < 2; ++thread)
      for (int core = 0; core < 2; ++core)
        text += "processor\t: " + std::to_string(cpu++) +
                "\nphysical id\t: " + std::to_string(package) +
                "\ncore id\t\t: " + std::to_string(core) + "\n\n";
  EXPECT_EQ(parse::cpuinfo_physical_cores(text), 4u);
  // Without any physical id or core id lines, the count is unknown rather than zero.
  EXPECT_EQ(parse::cpuinfo_physical_cores("processor : 0\nBogoMIPS : 50\n\n"), std::nullopt);
}

// The name comes from NAME, not PRETTY_NAME. A line starting with '#' is ignored even when it
// names a key, and a file with only ID yields neither field.
TEST(SysinfoParse, OsReleaseValuesLoseTheirQuotes) {
  const auto r = parse::os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n# NAME=commented\nID=debian\n");
  EXPECT_EQ(r.name, "Debian GNU/Linux");
  EXPECT_EQ(r.version, "12");
  const auto s = parse::os_release("NAME='Some \"OS\"'\nVERSION_ID=1.2\\ b\n");
  EXPECT_EQ(s.name, "Some \"OS\"");
  EXPECT_EQ(s.version, "1.2 b");
  const auto none = parse::os_release("ID=arch\n");
  EXPECT_EQ(none.name, std::nullopt);
  EXPECT_EQ(none.version, std::nullopt);
  const auto lsb = parse::lsb_release("DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n");
  EXPECT_EQ(lsb.name, "Ubuntu");
  EXPECT_EQ(lsb.version, "22.04");
}

TEST(SysinfoParse, MountsDecodeOctalEscapes) {
  // The line holding a single field is dropped instead of producing a partial entry, which leaves
  // three mounts. The \040 escape decodes to a space.
  const auto m = parse::mounts("/dev/sda1 / ext4 rw,relatime 0 0\n"
                               "/dev/sdb1 /media/my\\040disk vfat rw 0 0\n"
                               "proc /proc proc rw 0 0\n"
                               "broken\n");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].source, "/dev/sda1");
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[1].target, "/media/my disk");
  EXPECT_EQ(m[2].fs_type, "proc");
}

// The kernel escapes only blank, tab, line end and backslash: other control characters in a
// path stay in its field instead of splitting it.
TEST(SysinfoParse, MountFieldsAreSplitAtBlanksOnly) {
  const auto m = parse::mounts("/dev/sdc1 /mnt/a\rb\vc\fd ext4 rw 0 0\n"
                               "/dev/sdd1\t/mnt/tab  ext4 rw 0 0\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].source, "/dev/sdc1");
  EXPECT_EQ(m[0].target, "/mnt/a\rb\vc\fd");
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[1].target, "/mnt/tab");
  EXPECT_EQ(m[1].fs_type, "ext4");
}

TEST(SystemReader, AnswersWhatThisMachineReports) {
  auto r = system_reader();
  EXPECT_GT(r->total_memory(), 0u);
  // The core count may be unknown on some machines, so it is checked only when present.
  if (auto n = r->physical_core_count()) {
    EXPECT_GE(*n, 1u);
  }
  // The buffer starts zeroed and gethostname gets one byte less, so the name always ends in a
  // terminating zero.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(r->host_name(), std::string(host));
  EXPECT_TRUE(r->kernel_release().has_value());

  const auto interfaces = r->network_interfaces();
  const auto lo = std::find_if(interfaces.begin(), interfaces.end(),
                               [](const NetworkInterface& n) { return n.name == "lo"; });
  ASSERT_NE(lo, interfaces.end()) << "the loopback interface is listed too";
  // The loopback interface has no hardware address, so its MAC is all zero bytes.
  EXPECT_EQ(lo->mac, (std::array<std::uint8_t, 6>{}));

  for (const auto& d : r->disks()) {
    EXPECT_TRUE(d.device.starts_with("/dev/")) << d.device;
    EXPECT_FALSE(d.fs_type.empty());
  }
}

} // namespace
