#pragma once
// A writer of the settings run beside other edits of them: each edit raises a counting setting
// (`maxConcurrentAgents`) by one through `update_settings`, and every raise must still be in the
// file at the end. A writer that saves a copy read before the store lock was taken undoes the
// raises made in between.
#include <functional>

#include "settings/file.hpp"
#include "support/edits_beside.hpp"

namespace vorrel::testing {

inline constexpr std::uint32_t kCountedSettingStart = 1000;

// Runs `writer` `writes` times on this thread while `editors` threads keep raising the count
// until the writer is done; answers how many raises are missing from the file.
inline long settings_raises_lost_beside(const std::function<void()>& writer, int writes = 24,
                                        int editors = 4) {
  auto start = store::load_settings();
  start.max_concurrent_agents = kCountedSettingStart;
  if (!store::save_settings(start)) return -1;
  const long raised = edits_made_beside(writer, writes, editors, [] {
    return static_cast<bool>(
        store::update_settings([](store::AppSettings& s) { ++s.max_concurrent_agents; }));
  });
  return static_cast<long>(kCountedSettingStart) + raised -
         static_cast<long>(store::load_settings().max_concurrent_agents);
}

}  // namespace vorrel::testing
