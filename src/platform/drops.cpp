/*
 * Keeps a bounded, process-wide list of the paths the desktop reported and answers whether a path
 * is among them. Paths are stored as given and in canonical form, and a lookup tries both. The
 * list is touched only under its mutex; canonical forms are resolved before locking, which keeps
 * file system work outside it.
 */
#include "platform/drops.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/emitter.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::platform::drops {

namespace {

// Counts entries, not files: a path whose canonical form differs takes two, so 1024 entries may
// cover only 512 files.
constexpr std::size_t kKept = 1024;

struct Reported {
  std::mutex mutex;
  std::deque<std::string> paths;  // as reported and canonical, newest last
};
Reported& reported() {
  static Reported r;
  return r;
}

std::string canonical_text(const std::string& path) {
  std::error_code ec;
  auto c = std::filesystem::canonical(path, ec);
  return ec ? std::string() : c.string();
}

void remember(std::deque<std::string>& list, std::string p) {
  // A repeated path keeps its old place, so reporting it again does not put off its removal.
  if (p.empty() || std::find(list.begin(), list.end(), p) != list.end()) return;
  list.push_back(std::move(p));
  while (list.size() > kKept) list.pop_front();
}

}  // namespace

void report(const std::vector<std::string>& paths) {
  std::vector<std::string> canon;
  for (const auto& p : paths) canon.push_back(canonical_text(p));
  std::lock_guard lock(reported().mutex);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    remember(reported().paths, paths[i]);
    remember(reported().paths, canon[i]);
  }
}

void tell_dropped(core::Emitter& emitter, const std::vector<std::string>& paths) {
  report(paths);
  emitter.emit(core::events::kWindowDrop, core::records::DroppedPaths{.paths = paths});
}

bool was_reported(const std::string& path) {
  const std::string canon = canonical_text(path);
  std::lock_guard lock(reported().mutex);
  const auto& list = reported().paths;
  return std::find(list.begin(), list.end(), path) != list.end() ||
         (!canon.empty() && std::find(list.begin(), list.end(), canon) != list.end());
}

void reset_for_tests() {
  std::lock_guard lock(reported().mutex);
  reported().paths.clear();
}

}  // namespace vorrel::platform::drops
