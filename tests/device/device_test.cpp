/*
 * Tests the device identifier file and the device-info JSON. read_or_create_device_id answers the
 * content of device_uuid in the given directory if the file exists; otherwise it writes a fresh
 * version-4 UUID there and answers that. Its failures come back as the system's error text.
 * collect_device_info reads everything through a sysinfo::Reader, which FakeReader replaces with
 * plain fields, and emits compact JSON whose keys are byte-sorted and whose values are all
 * strings.
 */
#include "device/device.h"
#include "platform/hydrogen/hydrogen.h"
#include "support/temp_dir.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using support::TempDir;

// Answers the whole file as bytes, or an empty string if it cannot be opened.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

class DeviceId : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_GE(hydro_init(), 0); }
  TempDir dir;
  fs::path file() const { return dir.path() / "device_uuid"; }
};

TEST_F(DeviceId, FirstStartWritesAVersion4UuidAndAnswersIt) {
  const auto id = device::read_or_create_device_id(dir.path());
  ASSERT_TRUE(id.has_value()) << id.error();
  // The third group starts with the version digit 4, and the fourth starts with a variant digit
  // from 8 to b.
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  EXPECT_EQ(read(file()), *id);
  // Nothing but the identifier is left in the directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // The file follows the file-creation mask like any other file of the program.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With mask 022, for example, the expected mode is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(DeviceId, SecondStartKeepsTheFile) {
  const auto first = device::read_or_create_device_id(dir.path()).value();
  const auto mtime = fs::last_write_time(file());
  EXPECT_EQ(device::read_or_create_device_id(dir.path()).value(), first);
  // An unchanged modification time shows the second call did not rewrite the file.
  EXPECT_EQ(fs::last_write_time(file()), mtime);
}

TEST_F(DeviceId, TheFileTextIsTheIdentifierExactly) {
  // Content is answered as is, with no trimming of spaces or line ends and no UUID check, and even
  // empty content counts as an identifier.
  for (std::string content :
       {std::string("4b1e0f4e-0000-4000-8000-000000000000\n"), std::string(""),
        std::string("  hand edited \r\n"), std::string("\xE8\xAE\xBE\xE5\xA4\x87")}) {
    write(file(), content);
    EXPECT_EQ(device::read_or_create_device_id(dir.path()).value(), content);
    EXPECT_EQ(read(file()), content) << "the file is never rewritten while it exists";
  }
}

TEST_F(DeviceId, FailuresAreTheSystemsText) {
  // Content that is not UTF-8.
  write(file(), "\xFF\xFE");
  auto bad = device::read_or_create_device_id(dir.path());
  ASSERT_FALSE(bad.has_value());
  // Only the mention of UTF-8 is checked in this message, not its full text.
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();

  // A directory where the file should be.
  fs::remove(file());
  fs::create_directory(file());
  auto is_dir = device::read_or_create_device_id(dir.path());
  ASSERT_FALSE(is_dir.has_value());
  EXPECT_EQ(is_dir.error(), std::strerror(EISDIR));
  fs::remove(file());

  // No data directory at all.
  auto missing = device::read_or_create_device_id(dir.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  // A missing directory is not created; the failure is ENOENT.
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));

  if (::geteuid() != 0) { // root writes through any permission bits
    // The directory becomes read-only for its owner, so creating the file fails with EACCES and no
    // file is left behind.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = device::read_or_create_device_id(dir.path());
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), std::strerror(EACCES));
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST(Uuid, VersionAndVariantBitsAreSet) {
  ASSERT_GE(hydro_init(), 0);
  // Position 14 holds the version digit and 19 the variant digit; 64 draws make it unlikely that
  // random digits pass by chance.
  for (int i = 0; i < 64; ++i) {
    const std::string u = device::new_uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
  }
}

// Each override answers its field, so a default-built reader reports nothing known.
class FakeReader final : public sysinfo::Reader {
public:
  std::uint64_t memory = 0;
  std::optional<std::size_t> cores;
  std::optional<std::string> name, version, kernel, host;
  std::vector<sysinfo::NetworkInterface> interfaces;
  std::vector<sysinfo::Disk> disk_list;

  std::uint64_t total_memory() override { return memory; }
  std::optional<std::size_t> physical_core_count() override { return cores; }
  std::optional<std::string> os_name() override { return name; }
  std::optional<std::string> os_version() override { return version; }
  std::optional<std::string> kernel_release() override { return kernel; }
  std::optional<std::string> host_name() override { return host; }
  std::vector<sysinfo::NetworkInterface> network_interfaces() override { return interfaces; }
  std::vector<sysinfo::Disk> disks() override { return disk_list; }
};

TEST(DeviceInfo, NothingKnownGivesTheFallbacks) {
  FakeReader r;
  // Fallbacks: cpu_count "1" when the core count is unknown, "Unknown" for each missing text, and
  // "0" or "" for counts, sizes and disk names.
  EXPECT_EQ(device::collect_device_info(r),
            R"({"cpu_count":"1","host_name":"Unknown","kernel_version":"Unknown",)"
            R"("networks_count":"0","os_name":"Unknown","os_version":"Unknown",)"
            R"("total_disk_names":"","total_disk_space":"0","total_memory":"0"})");
}

TEST(DeviceInfo, KeysInByteOrderAndValuesAsText) {
  FakeReader r;
  r.memory = 16'000'000'000;
  r.cores = 8;
  r.name = "Debian GNU/Linux";
  r.version = "12";
  r.kernel = "6.1.0-18-amd64";
  r.host = "desk";
  r.interfaces = {
      {"lo", {}}, {"eth0", {0x52, 0x54, 0x00, 0xAB, 0xcd, 0x0f}}, {"Wlan", {1, 2, 3, 4, 5, 6}}};
  // Removable disks are left out of both names and space. Rotating disks print as HDD and the
  // other kinds as SSD. A name or file system that is not valid UTF-8 prints as Unknown. Space
  // sums to 1000 + 24 + 1 = 1025.
  r.disk_list = {{"/dev/sda1", "ext4", sysinfo::DiskKind::rotating, 1000, false},
                 {"/dev/sdb1", "vfat", sysinfo::DiskKind::solid_state, 64, true},
                 {"/dev/nvme0n1p2", "btrfs", sysinfo::DiskKind::unknown, 24, false},
                 {"/dev/\xFF", "\xFE", sysinfo::DiskKind::solid_state, 1, false}};
  // "Wlan" sorts before the lower-case keys, "net-mac:Wlan" before "net-mac:eth0".
  EXPECT_EQ(
      device::collect_device_info(r),
      R"({"cpu_count":"8","host_name":"desk","kernel_version":"6.1.0-18-amd64",)"
      R"("net-mac:Wlan":"010203040506","net-mac:eth0":"525400abcd0f",)"
      R"("net-mac:lo":"000000000000","networks_count":"3",)"
      R"("os_name":"Debian GNU/Linux","os_version":"12",)"
      R"("total_disk_names":"/dev/sda1,ext4,HDD,/dev/nvme0n1p2,btrfs,SSD,Unknown,Unknown,SSD",)"
      R"("total_disk_space":"1025","total_memory":"16000000000"})");
}

TEST(DeviceInfo, TextsAreEscapedAsJsonRequires) {
  FakeReader r;
  r.interfaces = {{"we\"ird\\", {}}};
  r.host = "h\x01\n\xE4\xB8\xAD";
  const auto info = device::collect_device_info(r);
  // Quotes and backslashes in keys and values are escaped with backslashes.
  EXPECT_NE(info.find(R"("net-mac:we\"ird\\":"000000000000")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("host_name":"h\u0001\n)"
                      "\xE4\xB8\xAD\""),
            std::string::npos)
      << info;
  EXPECT_EQ(nlohmann::json::parse(info)["networks_count"], "1");
}

TEST(DeviceInfo, OnlyRemovableDisksCountNothing) {
  FakeReader r;
  r.disk_list = {{"/dev/sdc1", "exfat", sysinfo::DiskKind::rotating, 500, true}};
  const auto info = nlohmann::json::parse(device::collect_device_info(r));
  // With only removable disks, the space is "0" and the names are empty.
  EXPECT_EQ(info["total_disk_space"], "0");
  EXPECT_EQ(info["total_disk_names"], "");
}

} // namespace
