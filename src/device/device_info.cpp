#include "device/device.h"
#include "platform/text/text.h"

#include <nlohmann/json.hpp>

namespace device {

std::string collect_device_info(sysinfo::Reader& reader) {
  // nlohmann::json keeps object keys in a std::map: byte order of the keys.
  nlohmann::json info = nlohmann::json::object();
  auto text_or_unknown = [](std::optional<std::string> v) {
    return v ? std::move(*v) : std::string("Unknown");
  };
  info["total_memory"] = std::to_string(reader.total_memory());
  info["cpu_count"] = std::to_string(reader.physical_core_count().value_or(1));
  info["os_name"] = text_or_unknown(reader.os_name());
  info["kernel_version"] = text_or_unknown(reader.kernel_release());
  info["os_version"] = text_or_unknown(reader.os_version());
  info["host_name"] = text_or_unknown(reader.host_name());

  const auto interfaces = reader.network_interfaces();
  for (const auto& n : interfaces)
    info["net-mac:" + n.name] = text::to_hex(n.mac);
  info["networks_count"] = std::to_string(interfaces.size());

  std::uint64_t total = 0;
  std::string names;
  auto utf8_or_unknown = [](const std::string& s) {
    return text::is_valid_utf8(s) ? s : std::string("Unknown");
  };
  for (const auto& d : reader.disks()) {
    if (d.removable)
      continue;
    total += d.total_bytes;
    for (const std::string& item :
         {utf8_or_unknown(d.device), utf8_or_unknown(d.fs_type),
          std::string(d.kind == sysinfo::DiskKind::rotating ? "HDD" : "SSD")}) {
      if (!names.empty())
        names += ',';
      names += item;
    }
  }
  info["total_disk_space"] = std::to_string(total);
  info["total_disk_names"] = names;

  // A name that is not UTF-8 (an interface or host name is only bytes to the kernel) is written
  // with replacement characters rather than failing the whole record.
  return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace device
