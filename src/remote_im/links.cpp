/*
 * Keeps one process-wide table of the latest connection result per instance id. Each access holds
 * the table's mutex, and readers get a copy, so nothing refers into the table after the lock is
 * released.
 */
#include "remote_im/links.hpp"

#include <map>
#include <mutex>

namespace vorrel::remote_im::links {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, LinkResult> results;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void report_connected(const std::string& instance_id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Replaces the whole entry, so an earlier error text goes too.
  t.results[instance_id] = LinkResult{true, std::nullopt};
}

void report_failed(const std::string& instance_id, std::string error) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.results[instance_id] = LinkResult{false, std::move(error)};
}

std::optional<LinkResult> result(const std::string& instance_id) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto found = t.results.find(instance_id);
  if (found == t.results.end()) return std::nullopt;
  return found->second;
}

void clear() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.results.clear();
}

}  // namespace vorrel::remote_im::links
