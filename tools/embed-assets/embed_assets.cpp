// Build-time tool: packs a built page directory into a generated C++ source.
//
//   embed-assets <page-dir> <out.cpp> <blob-dir>
//
// Every file is compressed with Brotli at quality 11 once, into a content-addressed blob in
// <blob-dir>, so that a build that did not change the page costs only hashing. Files with the same
// bytes share one blob. The generated source pulls the blobs in with the assembler's .incbin, which
// keeps even a multi-megabyte bundle quick to compile, and names every blob's hash so that a
// changed page always changes the source. The source is rewritten only when its text changes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& data) {
  // Two packers may share the blob folder: each writes its own temporary file.
  fs::path tmp = p;
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

bool is_text(const fs::path& p) {
  static const char* const kinds[] = {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt",
                                      ".map", ".md", ".xml"};
  const std::string ext = p.extension().string();
  return std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds);
}

std::string brotli(const std::string& data, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

// A page path as a C++ string literal: the page build names files with ASCII, but a stray
// quote or backslash must not break the generated source.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Blob {
  std::string hash;
  fs::path file;
  std::size_t size = 0;
};

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::cerr << "usage: embed-assets <page-dir> <out.cpp> <blob-dir>\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  const fs::path out = argv[2];
  const fs::path blob_dir = fs::absolute(argv[3]);
  if (!fs::is_directory(root)) throw std::runtime_error("no page directory at " + root.string());
  fs::create_directories(blob_dir);
  // The blob paths go into an assembler string inside a C++ string.
  if (blob_dir.string().find_first_of("\"\\\n") != std::string::npos)
    throw std::runtime_error("unusable build directory name: " + blob_dir.string());

  // Sorted by path, so that the generated table is the same on every machine.
  std::map<std::string, fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files.emplace("/" + fs::relative(e.path(), root).generic_string(), e.path());
  }
  if (!files.contains("/index.html"))
    throw std::runtime_error("the page directory has no index.html: " + root.string());

  std::map<std::string, std::size_t> blob_of_hash;
  std::vector<Blob> blobs;
  std::vector<std::pair<std::string, std::size_t>> table;
  for (const auto& [key, path] : files) {
    const std::string data = read_file(path);
    const std::string hash = sha256_hex(data);
    auto [it, fresh] = blob_of_hash.emplace(hash, blobs.size());
    if (fresh) {
      Blob b{hash, blob_dir / (hash + ".br"), 0};
      if (fs::exists(b.file)) {
        b.size = static_cast<std::size_t>(fs::file_size(b.file));
      } else {
        const std::string packed = brotli(data, is_text(path));
        write_file(b.file, packed);
        b.size = packed.size();
      }
      blobs.push_back(b);
    }
    table.emplace_back(key, it->second);
  }

  std::ostringstream src;
  src << "// Generated by embed-assets from the page build. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n\n#include \"platform/shell/shell.h\"\n\n";
  src << "asm(\".pushsection .rodata.tovik_assets, \\\"a\\\"\\n\"\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    src << "    \".global tovik_asset_blob_" << i << "\\n\"\n"
        << "    \".hidden tovik_asset_blob_" << i << "\\n\"\n"
        << "    \".balign 16\\n\"\n"
        << "    \"tovik_asset_blob_" << i << ":\\n\"\n"
        << "    \".incbin \\\"" << blobs[i].file.string() << "\\\"\\n\"\n";
  }
  src << "    \".popsection\\n\");\n\n";
  for (std::size_t i = 0; i < blobs.size(); ++i)
    src << "// " << blobs[i].hash << "\nextern \"C\" const std::uint8_t tovik_asset_blob_" << i
        << "[];\n";
  src << "\nnamespace shell {\n\nnamespace {\nconst Asset embedded[] = {\n";
  for (const auto& [key, blob] : table)
    src << "    {" << literal(key) << ", std::span<const std::uint8_t>(tovik_asset_blob_" << blob
        << ", " << blobs[blob].size << ")},\n";
  src << "};\n}  // namespace\n\n"
         "std::span<const Asset> embedded_assets() { return embedded; }\n\n}  // namespace shell\n";

  const std::string text = src.str();
  if (!fs::exists(out) || read_file(out) != text) write_file(out, text);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed-assets: " << e.what() << "\n";
  return 1;
}
