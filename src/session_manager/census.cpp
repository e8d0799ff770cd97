#include "session_manager/census.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/text.hpp"

namespace vorrel::session_manager::process {

void prune_dead_parked(SessionManager& manager) {
  manager.with_parked([](ParkedAgents& parked) {
    std::erase_if(parked.entries, [](const auto& item) { return !agent_alive(item.second.agent); });
  });
}

void prune_dead_background(SessionManager& manager) {
  manager.with_background([](BackgroundSessions& background) {
    std::erase_if(background.records,
                  [](const auto& item) { return !agent_alive(item.second.agent); });
  });
}

void park_finished_background(SessionManager& manager,
                              const std::function<void(const std::string&)>& park) {
  // Copied first: parking takes the same lock again.
  auto ids = manager.with_background([](BackgroundSessions& background) {
    std::vector<std::string> out;
    out.reserve(background.records.size());
    for (const auto& [id, _] : background.records) out.push_back(id);
    return out;
  });
  if (!park) return;
  for (const auto& id : ids) park(id);
}

std::uint32_t count_distinct_processes(const std::vector<CensusEntry>& entries) {
  std::set<std::string, std::less<>> keys;
  std::uint32_t blank = 0;
  for (const auto& [key, alive] : entries) {
    if (!alive) continue;
    if (core::text::trim(key).empty())
      ++blank;
    else
      keys.insert(key);
  }
  return static_cast<std::uint32_t>(keys.size()) + blank;
}

std::uint32_t count_live_agent_processes(SessionManager& manager) {
  std::vector<CensusEntry> entries;
  manager.with_live([&](const std::optional<SessionRecord>& live) {
    if (live) entries.emplace_back(live->process_key, agent_alive(live->agent));
  });
  manager.with_background([&](const BackgroundSessions& background) {
    for (const auto& [_, r] : background.records)
      entries.emplace_back(r.process_key, agent_alive(r.agent));
  });
  manager.with_parked([&](const ParkedAgents& parked) {
    for (const auto& [_, p] : parked.entries)
      entries.emplace_back(p.process_key, agent_alive(p.agent));
  });
  return count_distinct_processes(entries);
}

std::string process_limit_message(std::uint32_t limit) {
  return fmt::format(
      "Agent process limit reached (max {} concurrent). Idle parked chats were already "
      "reclaimed; stop a running turn or raise the limit in Settings → Runtime → Process pool.",
      std::clamp<std::uint32_t>(limit, 1, 32));
}

void emit_process_limit(App& app, std::string_view session_id, std::uint32_t limit) {
  app.emitter().emit(kProcessLimitEvent, {{"sessionId", session_id},
                                          {"maxConcurrentAgents", limit},
                                          {"code", "PROCESS_LIMIT"},
                                          {"message", process_limit_message(limit)}});
}

void SpawningAgents::register_spawning_agent(SpawningAgent entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void SpawningAgents::forget_spawning_agents(std::string_view process_key) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const SpawningAgent& e) { return e.process_key == process_key; });
}

std::vector<SpawningAgent> SpawningAgents::take_entries_for_session(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  std::vector<SpawningAgent> taken, kept;
  for (auto& e : entries_)
    (e.session_id && *e.session_id == session_id ? taken : kept).push_back(std::move(e));
  entries_ = std::move(kept);
  return taken;
}

std::size_t SpawningAgents::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vorrel::session_manager::process
