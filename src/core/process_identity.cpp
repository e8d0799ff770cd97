#include "core/process_identity.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/text.hpp"

namespace vorrel::core::process {

namespace {

// The whole of a /proc file, or nothing: a read of a process that ends meanwhile fails.
std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  // The file buffer throws the failed read (ESRCH) through the iterator rather than set a state.
  try {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses of its own: the fields follow the last.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(std::move(f));
  // fields[0] is field 3.
  if (fields.size() < 20) return std::nullopt;
  ProcStat s;
  s.state = fields[0].empty() ? '?' : fields[0][0];
  s.ppid = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
  s.pgrp = static_cast<pid_t>(std::strtol(fields[2].c_str(), nullptr, 10));
  s.start_ticks = std::strtoull(fields[19].c_str(), nullptr, 10);
  return s;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (in) std::getline(in, id);
  return std::string(core::text::trim(id));
}

std::optional<Identity> identify(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  auto boot = boot_id();
  if (!stat || boot.empty() || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return Identity{pid, stat->start_ticks, std::move(boot)};
}

bool still_running(const Identity& recorded) {
  if (recorded.pid <= 1 || recorded.boot_id.empty()) return false;
  const auto now = identify(recorded.pid);
  return now && *now == recorded;
}

std::optional<std::vector<std::string>> read_proc_cmdline(pid_t pid) {
  const auto text = read_proc_file(pid, "cmdline");
  if (!text) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace vorrel::core::process
