// The "device_uuid" file of any content: the identifier is exactly what the file holds when that
// is UTF-8, else the read fails; either way the file is left as it was. A missing file is made
// once, holds a version 4 UUID, and is read back the same at the next start.
#include "device/device.h"
#include "fuzz.h"
#include "platform/text/text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Memory-backed when the machine has it: a new identifier is flushed to disk, which a disk
// would make slow.
fs::path scratch() {
  static const fs::path dir = [] {
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "tovik-fuzz-device-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_uuid_v4(std::string_view id) {
  if (id.size() != 36)
    return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = scratch();
  const fs::path file = dir / "device_uuid";
  std::error_code ec;
  fs::remove_all(file, ec);

  // An input that begins with 0xff stands for no file at all.
  if (size > 0 && data[0] == 0xff) {
    const auto made = device::read_or_create_device_id(dir);
    fuzz::require(made && is_uuid_v4(*made) && content_of(file) == *made);
    const auto again = device::read_or_create_device_id(dir);
    fuzz::require(again && *again == *made);
    return 0;
  }
  // An input that begins with 0xfe is a directory of that name.
  if (size > 0 && data[0] == 0xfe) {
    fs::create_directory(file);
    fuzz::require(!device::read_or_create_device_id(dir));
    fuzz::require(fs::is_directory(file));
    return 0;
  }

  const auto content = fuzz::text_of(data, size);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  const auto id = device::read_or_create_device_id(dir);
  if (text::is_valid_utf8(content))
    fuzz::require(id && *id == content);
  else
    fuzz::require(!id && !id.error().empty());
  fuzz::require(content_of(file) == content);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
    ++entries;
  fuzz::require(entries == 1);
  return 0;
}
