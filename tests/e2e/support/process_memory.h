// Resident memory of a program with the web-engine processes it started, read from /proc.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

// The children of each process.
inline std::map<long, std::vector<long>> children_by_parent() {
  std::map<long, std::vector<long>> tree;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    tree[ppid].push_back(std::stol(name));
  }
  return tree;
}

// One figure of a /proc/<pid> file of "Name: value" lines, or 0.
inline long proc_figure(long pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(field.size()));
  return 0;
}

// One figure of /proc/<pid>/status ("VmRSS:", "VmSwap:" in KiB; "Threads:"), or 0.
inline long status_kib(long pid, const std::string& field) {
  return proc_figure(pid, "status", field);
}

inline long rss_kib(long pid) {
  return status_kib(pid, "VmRSS:");
}

// Resident memory with what the kernel has swapped out of it: on a machine short of memory the
// resident figure alone falls while the process holds as much as before.
inline long held_kib(long pid) {
  return status_kib(pid, "VmRSS:") + status_kib(pid, "VmSwap:");
}

// A process and all its descendants.
inline std::vector<long> process_tree(long root) {
  const auto tree = children_by_parent();
  std::vector<long> all, todo{root};
  while (!todo.empty()) {
    const long pid = todo.back();
    todo.pop_back();
    all.push_back(pid);
    if (auto it = tree.find(pid); it != tree.end())
      todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return all;
}

// Resident memory of a process and all its descendants.
inline long tree_rss_kib(long root) {
  long sum = 0;
  for (const long pid : process_tree(root))
    sum += rss_kib(pid);
  return sum;
}

// The same with swapped-out memory counted (held_kib).
inline long tree_held_kib(long root) {
  long sum = 0;
  for (const long pid : process_tree(root))
    sum += held_kib(pid);
  return sum;
}

// One process's own figures: what it holds (resident with swapped out, KiB), the anonymous,
// file-backed and shared-memory parts of its resident memory, and its number of threads.
struct ProcessMemory {
  long held = 0, anonymous = 0, file = 0, shmem = 0, threads = 0;
};

inline ProcessMemory process_memory(long pid) {
  ProcessMemory m;
  m.held = held_kib(pid);
  m.anonymous = proc_figure(pid, "smaps_rollup", "Anonymous:");
  m.file = status_kib(pid, "RssFile:");
  m.shmem = status_kib(pid, "RssShmem:");
  m.threads = status_kib(pid, "Threads:");
  return m;
}

// The program's processes by their part: the UI process (the root), the web engine's web
// processes and its network process, and anything else it started.
struct ProgramMemory {
  ProcessMemory ui, web, network, other;
  long total_held() const { return ui.held + web.held + network.held + other.held; }
};

inline void add_to(ProcessMemory& sum, const ProcessMemory& m) {
  sum.held += m.held;
  sum.anonymous += m.anonymous;
  sum.file += m.file;
  sum.shmem += m.shmem;
  sum.threads += m.threads;
}

inline ProgramMemory program_memory(long root) {
  ProgramMemory out;
  for (const long pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    const ProcessMemory m = process_memory(pid);
    if (pid == root)
      add_to(out.ui, m);
    else if (name.rfind("WebKitWebProces", 0) == 0)
      add_to(out.web, m);
    else if (name.rfind("WebKitNetworkPr", 0) == 0)
      add_to(out.network, m);
    else
      add_to(out.other, m);
  }
  return out;
}

// The descendants of this process that run the given executable.
inline std::vector<long> descendants_running(const std::filesystem::path& executable) {
  std::error_code ec;
  const auto wanted = std::filesystem::canonical(executable, ec);
  std::vector<long> found;
  for (const long pid : process_tree(::getpid())) {
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe == wanted)
      found.push_back(pid);
  }
  return found;
}

} // namespace e2e
