// The identity of this installation: the device identifier file and the device information.
#pragma once

#include "platform/sysinfo/sysinfo.h"

#include <expected>
#include <filesystem>
#include <string>

namespace device {

// The text of "device_uuid" in the data directory, made first (a random UUID version 4) when the
// file does not exist. The text is answered exactly as the file holds it. The error is the
// system's text (or that the content is not UTF-8).
std::expected<std::string, std::string>
read_or_create_device_id(const std::filesystem::path& data_dir);

// A fresh random UUID version 4, hyphenated and lower-case.
std::string new_uuid_v4();

// DeviceInfo as compact JSON text: keys in byte order, every value a string.
std::string collect_device_info(sysinfo::Reader& reader);

} // namespace device
