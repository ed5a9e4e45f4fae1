/*
 * Gathers memory, processor, operating-system, host, network and disk facts from a running Linux
 * system. The parse functions work only on text handed to them, while SystemReader opens the
 * files, makes the system calls and passes the text on to those parsers. Every reader method reads
 * afresh on each call except the operating-system name and version, which are read once and then
 * kept. A source that is missing or unreadable gives an empty, zero or absent answer instead of an
 * error.
 */
#include "platform/sysinfo/sysinfo.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

namespace sysinfo {

namespace parse {

namespace {

// Blanks, tabs, CR and LF go from both ends; text made only of them becomes empty.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos)
    return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The newline is not passed to f; a final newline adds no empty line, but a blank line inside the
// text is passed as an empty one, e.g. a, newline, newline, b gives a, empty, b.
template <typename F> void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
}

// Only a whole string of decimal digits is accepted: empty text, a sign, a trailing blank or a
// value above 2^64-1 gives nothing.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    return std::nullopt;
  return v;
}

// The value of a shell-style assignment: single quotes keep everything, double quotes and bare
// words honour backslash escapes.
std::string shell_value(std::string_view v) {
  // For example, "Fedora Linux" # comment gives Fedora Linux, a backslash inside single quotes is
  // kept, and an unquoted # ends the value even in the middle of a word. An unclosed quote keeps
  // the rest, and a lone backslash at the end is kept as itself.
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out.push_back(c);
    } else if (c == '\\' && i + 1 < v.size()) {
      out.push_back(v[++i]);
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      break;
    } else {
      out.push_back(c);
    }
  }
  return std::string(trim(out));
}

// A later assignment of a key replaces an earlier one, and keys must match exactly. Empty values
// are dropped so they never count as found, which leaves the field for os() to fill from
// lsb-release.
OsRelease assignments(std::string_view text, std::string_view name_key,
                      std::string_view version_key) {
  OsRelease r;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line[0] == '#')
      return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return;
    const auto key = trim(line.substr(0, eq));
    std::string value = shell_value(trim(line.substr(eq + 1)));
    if (value.empty())
      return;
    if (key == name_key)
      r.name = std::move(value);
    else if (key == version_key)
      r.version = std::move(value);
  });
  return r;
}

// /proc/self/mounts writes blank, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view s) {
  // Only a backslash with three octal digits, the first of them 0 to 3 so the byte stays within 0
  // to 255, is decoded, e.g. \040 becomes a blank; any other backslash is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const auto d = s.substr(i + 1, 3);
      if (d.size() == 3 && d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' &&
          d[2] >= '0' && d[2] <= '7') {
        out.push_back(static_cast<char>((d[0] - '0') << 6 | (d[1] - '0') << 3 | (d[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

} // namespace

std::optional<std::uint64_t> meminfo_total(std::string_view text) {
  // The first MemTotal line decides; one that does not read is no total.
  std::optional<std::uint64_t> total;
  bool seen = false;
  for_each_line(text, [&](std::string_view line) {
    if (seen || !line.starts_with("MemTotal:"))
      return;
    seen = true;
    // MemTotal: is nine characters long, so rest begins just after the colon.
    auto rest = trim(line.substr(9));
    std::uint64_t scale = 1;
    // For example, MemTotal:  16384 kB gives 16384 * 1024 = 16777216 bytes; a value without kB is
    // taken as bytes.
    if (rest.ends_with("kB")) {
      scale = 1024;
      rest = trim(rest.substr(0, rest.size() - 2));
    }
    // A total that overflows once scaled is no total: a wrapped value would look plausible.
    std::uint64_t bytes = 0;
    if (auto v = to_u64(rest); v && !__builtin_mul_overflow(*v, scale, &bytes))
      total = bytes;
  });
  return total;
}

// Each block of lines ended by a blank line or the end of text is one logical CPU, and threads of
// one core share a (physical id, core id) pair, so two sockets of four cores with two threads each
// give 16 blocks but 8 pairs. A block without a core id is ignored; one without a physical id
// pairs with an empty string.
std::optional<std::size_t> cpuinfo_physical_cores(std::string_view text) {
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id, core_id;
  auto end_block = [&] {
    if (!core_id.empty())
      cores.emplace(physical_id, core_id);
    physical_id.clear();
    core_id.clear();
  };
  for_each_line(text, [&](std::string_view line) {
    if (trim(line).empty())
      return end_block();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return;
    const auto key = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (key == "physical id")
      physical_id = value;
    else if (key == "core id")
      core_id = value;
  });
  // The last block may end without a blank line, so it is closed here.
  end_block();
  if (cores.empty())
    return std::nullopt;
  return cores.size();
}

OsRelease os_release(std::string_view text) {
  return assignments(text, "NAME", "VERSION_ID");
}

OsRelease lsb_release(std::string_view text) {
  return assignments(text, "DISTRIB_ID", "DISTRIB_RELEASE");
}

// For example, /dev/sda1 / ext4 rw 0 0 gives source /dev/sda1, target / and type ext4; options and
// counts are ignored, and a line with fewer than three fields is skipped.
std::vector<Mount> mounts(std::string_view text) {
  std::vector<Mount> out;
  for_each_line(text, [&](std::string_view line) {
    // Fields are separated by blanks, which a field itself holds only escaped; any other
    // character, a control character included, belongs to its field.
    std::string_view fields[3];
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < 3) {
      const auto begin = line.find_first_not_of(" \t", at);
      if (begin == std::string_view::npos)
        return;
      // For the last field find_first_of gives npos, which min turns into the line's end.
      const auto end = std::min(line.find_first_of(" \t", begin), line.size());
      fields[found++] = line.substr(begin, end - begin);
      at = end;
    }
    out.push_back(
        {unescape_octal(fields[0]), unescape_octal(fields[1]), unescape_octal(fields[2])});
  });
  return out;
}

} // namespace parse

namespace {

// Nothing when the file cannot be opened or a read fails; an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return std::move(s).str();
}

// Keeping only the text before the first newline lets a value file holding 1 and a newline compare
// equal to "1".
std::optional<std::string> read_line(const std::filesystem::path& p) {
  auto text = read_file(p);
  if (!text)
    return std::nullopt;
  const auto nl = text->find('\n');
  if (nl != std::string::npos)
    text->resize(nl);
  return text;
}

// Core count from the CPU topology in sysfs, for machines whose cpuinfo names no core ids.
std::optional<std::size_t> topology_physical_cores() {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    // Only cpu followed by one or more digits names a CPU (cpu0, cpu12), so cpufreq, cpuidle and a
    // bare cpu are skipped; package and core id pairs count each core once, as in
    // cpuinfo_physical_cores.
    if (name.size() < 4 || !name.starts_with("cpu") ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    const auto package = read_line(entry.path() / "topology/physical_package_id");
    const auto core = read_line(entry.path() / "topology/core_id");
    if (package && core)
      cores.emplace(*package, *core);
  }
  if (cores.empty())
    return std::nullopt;
  return cores.size();
}

// The sysfs directory of a block device, and of the whole disk when it is a partition.
struct BlockDir {
  std::filesystem::path device;
  std::filesystem::path disk;
};

std::optional<BlockDir> block_dir(dev_t dev) {
  std::error_code ec;
  const std::filesystem::path link =
      "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  auto dir = std::filesystem::canonical(link, ec);
  if (ec)
    return std::nullopt;
  BlockDir b{dir, dir};
  // A partition's directory has a partition file and no queue directory, so its whole disk is the
  // parent directory, where the queue settings live.
  if (!std::filesystem::exists(dir / "queue", ec) && std::filesystem::exists(dir / "partition", ec))
    b.disk = dir.parent_path();
  return b;
}

class SystemReader final : public Reader {
public:
  std::uint64_t total_memory() override {
    const auto text = read_file("/proc/meminfo");
    // Zero when /proc/meminfo cannot be read or has no usable MemTotal line.
    return text ? parse::meminfo_total(*text).value_or(0) : 0;
  }

  std::optional<std::size_t> physical_core_count() override {
    if (const auto text = read_file("/proc/cpuinfo"))
      if (auto n = parse::cpuinfo_physical_cores(*text))
        return n;
    // Reached only when cpuinfo is unreadable or names no core ids.
    return topology_physical_cores();
  }

  std::optional<std::string> os_name() override { return os().name; }
  std::optional<std::string> os_version() override { return os().version; }

  std::optional<std::string> kernel_release() override {
    utsname u{};
    // An empty release counts as unknown.
    if (uname(&u) != 0 || u.release[0] == '\0')
      return std::nullopt;
    return std::string(u.release);
  }

  std::optional<std::string> host_name() override {
    char buf[HOST_NAME_MAX + 1] = {};
    // gethostname is given one byte less than the buffer, so the last byte stays zero even when a
    // name is cut short.
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
      return std::nullopt;
    return std::string(buf);
  }

  std::vector<NetworkInterface> network_interfaces() override {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
      return out;
    // One AF_PACKET entry stands for every interface, the loopback one included.
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr)
        continue;
      NetworkInterface n;
      n.name = a->ifa_name;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // The hardware address is copied only when it is exactly six bytes long; any other length
      // leaves mac all zero.
      if (ll->sll_halen == n.mac.size())
        for (std::size_t i = 0; i < n.mac.size(); ++i)
          n.mac[i] = ll->sll_addr[i];
      out.push_back(std::move(n));
    }
    // The names were already copied into std::string, so the list can be freed here.
    freeifaddrs(list);
    return out;
  }

  // Disks are the mounted block devices, each counted once (bind mounts and subvolumes of one
  // device do not add its size again). Pseudo and network file systems have no block device.
  std::vector<Disk> disks() override {
    std::vector<Disk> out;
    const auto text = read_file("/proc/self/mounts");
    if (!text)
      return out;
    std::set<dev_t> seen;
    for (const auto& m : parse::mounts(*text)) {
      // Only sources under /dev/ that stat as block devices count; a missing source or a regular
      // file is skipped.
      if (!m.source.starts_with("/dev/"))
        continue;
      struct stat st {};
      if (stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        continue;
      // The device number decides: a second mount of the same device under another path is
      // skipped, so the first mount in table order supplies fs_type and the size.
      if (!seen.insert(st.st_rdev).second)
        continue;
      Disk d;
      d.device = m.source;
      d.fs_type = m.fs_type;
      if (const auto dir = block_dir(st.st_rdev)) {
        // Rotation and removability come from the whole disk; a missing file or any other value
        // leaves kind unknown and removable false.
        const auto rotational = read_line(dir->disk / "queue/rotational");
        if (rotational == "1")
          d.kind = DiskKind::rotating;
        else if (rotational == "0")
          d.kind = DiskKind::solid_state;
        d.removable = read_line(dir->disk / "removable") == "1";
      }
      struct statvfs vfs {};
      if (statvfs(m.target.c_str(), &vfs) == 0)
        d.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      out.push_back(std::move(d));
    }
    return out;
  }

private:
  // The release files are read on first use and the result kept in os_, so os_name and os_version
  // read them at most once per reader, even when nothing was found.
  const parse::OsRelease& os() {
    if (!os_) {
      // os-release is the standard place; lsb-release fills what it leaves out.
      parse::OsRelease r;
      // /usr/lib/os-release is read only when /etc/os-release cannot be opened, not when it lacks
      // a field.
      if (auto t = read_file("/etc/os-release"))
        r = parse::os_release(*t);
      else if (auto u = read_file("/usr/lib/os-release"))
        r = parse::os_release(*u);
      if (!r.name || !r.version) {
        if (auto l = read_file("/etc/lsb-release")) {
          const auto lsb = parse::lsb_release(*l);
          if (!r.name)
            r.name = lsb.name;
          if (!r.version)
            r.version = lsb.version;
        }
      }
      os_ = std::move(r);
    }
    return *os_;
  }

  std::optional<parse::OsRelease> os_;
};

} // namespace

// Each reader keeps its own operating-system cache.
std::unique_ptr<Reader> system_reader() {
  return std::make_unique<SystemReader>();
}

} // namespace sysinfo
