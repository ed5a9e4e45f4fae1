// A store file of any content: refused or loaded, and a loaded store saves and reloads to the
// same entries. Each run writes a file, so the file system bounds its speed.
#include "fuzz.h"
#include "platform/shell/plugin.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tovik-fuzz-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = scratch() / "store.json";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const auto entries = shell::read_store_file(scratch(), "store.json");
  // A damaged file is kept aside whole; it is checked and cleared so that runs do not pile up.
  for (const auto& kept : std::filesystem::directory_iterator(scratch())) {
    if (kept.path().filename() == "store.json" || kept.path().filename() == "store.json.lock")
      continue;
    std::ifstream in(kept.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    fuzz::require(content == std::string(reinterpret_cast<const char*>(data), size));
    std::filesystem::remove(kept.path());
  }
  if (!entries)
    return 0;
  fuzz::require(entries->is_object());
  // Texts that are not UTF-8 are saved with the replacement character, so the reloaded entries
  // are compared with what the first save wrote.
  fuzz::require(shell::write_store_file(scratch(), "store.json", *entries).has_value());
  const auto saved = shell::read_store_file(scratch(), "store.json");
  fuzz::require(saved.has_value());
  fuzz::require(shell::write_store_file(scratch(), "store.json", *saved).has_value());
  const auto again = shell::read_store_file(scratch(), "store.json");
  fuzz::require(again && *again == *saved);
  return 0;
}
