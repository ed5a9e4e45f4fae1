// The system-information reader: memory, processors, operating system, host name, network
// interfaces and disks, as the kernel reports them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysinfo {

struct NetworkInterface {
  std::string name;                  // as the kernel names it (bytes, normally ASCII)
  std::array<std::uint8_t, 6> mac{}; // all zero when the interface has no hardware address
};

enum class DiskKind { rotating, solid_state, unknown };

struct Disk {
  std::string device;  // the source of the mount, e.g. /dev/sda1 (bytes as listed)
  std::string fs_type; // e.g. ext4
  DiskKind kind = DiskKind::unknown;
  std::uint64_t total_bytes = 0;
  bool removable = false;
};

// What the device information asks of the system. Tests pass their own.
class Reader {
public:
  virtual ~Reader() = default;
  virtual std::uint64_t total_memory() = 0; // bytes; 0 when unknown
  virtual std::optional<std::size_t> physical_core_count() = 0;
  virtual std::optional<std::string> os_name() = 0;
  virtual std::optional<std::string> os_version() = 0;
  virtual std::optional<std::string> kernel_release() = 0;
  virtual std::optional<std::string> host_name() = 0;
  virtual std::vector<NetworkInterface> network_interfaces() = 0;
  virtual std::vector<Disk> disks() = 0;
};

// The reader of this machine: /proc, /sys, /etc/os-release, uname, getifaddrs and statvfs.
std::unique_ptr<Reader> system_reader();

// The parsers behind the system reader, over the files' text.
namespace parse {

// MemTotal of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfo_total(std::string_view text);
// Distinct (physical id, core id) pairs of /proc/cpuinfo; nothing when it names no cores.
std::optional<std::size_t> cpuinfo_physical_cores(std::string_view text);

struct OsRelease {
  std::optional<std::string> name;
  std::optional<std::string> version;
};
// NAME and VERSION_ID of os-release text (shell-style assignments, quotes removed).
OsRelease os_release(std::string_view text);
// DISTRIB_ID and DISTRIB_RELEASE of lsb-release text.
OsRelease lsb_release(std::string_view text);

struct Mount {
  std::string source;
  std::string target;
  std::string fs_type;
};
// The lines of /proc/self/mounts, with the octal escapes (\040 and the like) decoded.
std::vector<Mount> mounts(std::string_view text);

} // namespace parse

} // namespace sysinfo
