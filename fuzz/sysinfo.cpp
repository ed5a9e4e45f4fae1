// The system-information texts (meminfo, cpuinfo, os-release, lsb-release, mounts) and the device
// information built from them. The first byte picks the parser; each takes the rest as the
// file's text, and also as values that it writes into a file of its own form first, which must
// read back to exactly those values.
#include "platform/sysinfo/sysinfo.h"

#include "device/device.h"
#include "fuzz.h"
#include "platform/text/json_text.h"

#include <set>
#include <string>
#include <vector>

namespace {

using namespace sysinfo;

// The input cut into fields at each NUL byte, so that one input can carry several values.
std::vector<std::string> fields_of(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const auto nul = s.find('\0');
    out.emplace_back(s.substr(0, nul));
    if (nul == std::string_view::npos)
      return out;
    s.remove_prefix(nul + 1);
  }
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::uint64_t u64_of(std::string_view s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && i < s.size(); ++i)
    v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

void meminfo(std::string_view input) {
  if (parse::meminfo_total(input))
    fuzz::require(input.find("MemTotal:") != std::string_view::npos);
  // Any number written as the kernel writes it reads back, or is unknown when its bytes do not
  // fit 64 bits.
  const std::uint64_t kb = u64_of(input);
  const auto total = parse::meminfo_total("MemFree: 1 kB\nMemTotal:   " + std::to_string(kb) +
                                          " kB\nMemTotal: 5 kB\n");
  if (kb > UINT64_MAX / 1024)
    fuzz::require(!total);
  else
    fuzz::require(total == kb * 1024);
  fuzz::require(parse::meminfo_total("MemTotal: " + std::to_string(kb) + "\n") == kb);
}

void cpuinfo(std::string_view input) {
  const auto any = parse::cpuinfo_physical_cores(input);
  if (any)
    fuzz::require(*any >= 1 && input.find("core id") != std::string_view::npos);
  // Blocks of processors named by the input's bytes: each pair of bytes is a package and a core.
  std::set<std::pair<int, int>> pairs;
  std::string text;
  for (std::size_t i = 0; i + 1 < input.size() && i < 64; i += 2) {
    const int package = static_cast<unsigned char>(input[i]) % 4;
    const int core = static_cast<unsigned char>(input[i + 1]);
    pairs.emplace(package, core);
    text += "processor\t: " + std::to_string(i / 2) +
            "\nphysical id\t: " + std::to_string(package) +
            "\ncore id\t\t: " + std::to_string(core) + "\n\n";
  }
  const auto counted = parse::cpuinfo_physical_cores(text);
  if (pairs.empty())
    fuzz::require(!counted);
  else
    fuzz::require(counted == pairs.size());
}

// The value in single quotes, a quote inside written as '\'' (closing, escaped, reopening).
std::string single_quoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The value in double quotes with the characters the shell treats specially escaped.
std::string double_quoted(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\' || c == '$' || c == '`')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// An assignment's value as it reads back: without blanks around it, nothing when empty.
std::optional<std::string> expected_value(std::string_view v) {
  const auto t = trim(v);
  if (t.empty())
    return std::nullopt;
  return std::string(t);
}

void release(std::string_view input, bool lsb) {
  const auto any = lsb ? parse::lsb_release(input) : parse::os_release(input);
  fuzz::require(!any.name || !any.name->empty());
  fuzz::require(!any.version || !any.version->empty());

  // Values are one line each; the kernel of the file format has no way to write a line end.
  auto fields = fields_of(input);
  fields.resize(2);
  for (auto& f : fields)
    std::erase(f, '\n');
  const std::string name_key = lsb ? "DISTRIB_ID" : "NAME";
  const std::string version_key = lsb ? "DISTRIB_RELEASE" : "VERSION_ID";
  const std::string text = "# written by a fuzzer\nPRETTY_NAME=\"x\"\n" + name_key + "=" +
                           single_quoted(fields[0]) + "\n" + version_key + "=" +
                           double_quoted(fields[1]) + "\nID=x\n";
  const auto r = lsb ? parse::lsb_release(text) : parse::os_release(text);
  fuzz::require(r.name == expected_value(fields[0]));
  fuzz::require(r.version == expected_value(fields[1]));
}

// A mount field as /proc/self/mounts writes it: blank, tab, line end and backslash as \ooo.
std::string escaped(std::string_view field) {
  static constexpr char octal[] = "01234567";
  std::string out;
  for (char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      out += '\\';
      out += octal[b >> 6];
      out += octal[(b >> 3) & 7];
      out += octal[b & 7];
    } else {
      out += c;
    }
  }
  return out;
}

void mounts(std::string_view input) {
  for (const auto& m : parse::mounts(input))
    fuzz::require(!m.source.empty() && !m.target.empty() && !m.fs_type.empty());
  // Every field the kernel can write reads back as it was; empty fields have no line form.
  auto fields = fields_of(input);
  fields.resize(3);
  for (auto& f : fields)
    if (f.empty())
      f = "x";
  const std::string text = "proc /proc proc rw 0 0\n" + escaped(fields[0]) + " " +
                           escaped(fields[1]) + " " + escaped(fields[2]) + " rw,relatime 0 0\n";
  const auto m = parse::mounts(text);
  fuzz::require(m.size() == 2);
  fuzz::require(m[1].source == fields[0] && m[1].target == fields[1] && m[1].fs_type == fields[2]);
}

// A reader that answers what the parsers made of the input's texts.
class TextReader final : public Reader {
public:
  explicit TextReader(const std::vector<std::string>& texts) {
    auto text = [&](std::size_t i) -> std::string_view {
      return i < texts.size() ? std::string_view(texts[i]) : std::string_view();
    };
    memory_ = parse::meminfo_total(text(0)).value_or(0);
    cores_ = parse::cpuinfo_physical_cores(text(1));
    os_ = parse::os_release(text(2));
    for (const auto& m : parse::mounts(text(3))) {
      Disk d;
      d.device = m.source;
      d.fs_type = m.fs_type;
      d.kind = m.target.size() % 3 == 0 ? DiskKind::rotating : DiskKind::unknown;
      d.total_bytes = m.target.size();
      d.removable = m.target.starts_with("/media");
      disks_.push_back(std::move(d));
    }
    for (const auto& line : fields_of(text(4))) {
      NetworkInterface n;
      n.name = line;
      for (std::size_t i = 0; i < n.mac.size() && i < line.size(); ++i)
        n.mac[i] = static_cast<std::uint8_t>(line[i]);
      interfaces_.push_back(std::move(n));
    }
  }
  std::uint64_t total_memory() override { return memory_; }
  std::optional<std::size_t> physical_core_count() override { return cores_; }
  std::optional<std::string> os_name() override { return os_.name; }
  std::optional<std::string> os_version() override { return os_.version; }
  std::optional<std::string> kernel_release() override { return os_.version; }
  std::optional<std::string> host_name() override { return os_.name; }
  std::vector<NetworkInterface> network_interfaces() override { return interfaces_; }
  std::vector<Disk> disks() override { return disks_; }

  std::uint64_t memory_ = 0;
  std::optional<std::size_t> cores_;
  parse::OsRelease os_;
  std::vector<Disk> disks_;
  std::vector<NetworkInterface> interfaces_;
};

// The device information is compact JSON whose every value is a string, whatever the texts.
void device_info(std::string_view input) {
  // Texts are separated by a byte that no file needs, 0x1e.
  std::vector<std::string> texts;
  std::string_view rest = input;
  while (true) {
    const auto sep = rest.find('\x1e');
    texts.emplace_back(rest.substr(0, sep));
    if (sep == std::string_view::npos)
      break;
    rest.remove_prefix(sep + 1);
  }
  TextReader reader(texts);
  const std::string info = device::collect_device_info(reader);
  const auto value = text::parse_json(info);
  fuzz::require(value && value->is_object());
  for (const auto& [key, v] : value->items())
    fuzz::require(v.is_string());
  fuzz::require(value->at("total_memory") == std::to_string(reader.memory_));
  fuzz::require(value->at("networks_count") == std::to_string(reader.interfaces_.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const auto input = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 6) {
  case 0:
    meminfo(input);
    break;
  case 1:
    cpuinfo(input);
    break;
  case 2:
    release(input, false);
    break;
  case 3:
    release(input, true);
    break;
  case 4:
    mounts(input);
    break;
  default:
    device_info(input);
    break;
  }
  return 0;
}
