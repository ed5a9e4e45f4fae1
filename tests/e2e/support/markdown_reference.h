// Node's HTML of a Markdown text through the page's own libraries (markdown_reference.mjs), for
// the checks and benchmarks that hold the window's rendering against it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace e2e {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Node's HTML of a text and its median parse time over `rounds` parses.
struct NodeReference {
  std::string html;
  double parse_ms = 0;
};

inline NodeReference node_reference(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& text, int rounds) {
  const auto markdown = dir / name;
  const auto html = dir / (name + ".html");
  const auto answer = dir / (name + ".json");
  write_file(markdown, text);
  const std::string command = "node '" TOVIK_SOURCE_DIR
                              "/tests/e2e/support/markdown_reference.mjs' '" TOVIK_SOURCE_DIR
                              "/web' '" +
                              markdown.string() + "' '" + html.string() + "' " +
                              std::to_string(rounds) + " > '" + answer.string() + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("node failed: " + command);
  return {read_file(html), nlohmann::json::parse(read_file(answer)).at("parse_ms").get<double>()};
}

} // namespace e2e
