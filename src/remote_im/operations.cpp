// The binding operations, the agent CLI path and reply pieces.
#include <unistd.h>
#include <limits>
#include <system_error>

#include "core/text.hpp"
#include "platform/paths.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::engine {

// An instance that is not in the engine's map falls back to the scope "all_trusted". The scope is
// copied under the lock and resolved after its release, so the lock is not held during the project
// lookup.
std::vector<ScopedProject> instance_projects(const ImEngine& engine,
                                             const std::string& instance_id) {
  core::json::Json scope = "all_trusted";
  {
    std::lock_guard lock(engine.instances_mutex);
    if (const auto found = engine.instances.find(instance_id); found != engine.instances.end())
      scope = found->second.project_scope;
  }
  return trusted_projects_in_scope(scope);
}

// The first project in scope serves as the default; an empty string means that there is none.
std::string default_work_dir(const ImEngine& engine, const std::string& instance_id) {
  const auto projects = instance_projects(engine, instance_id);
  return projects.empty() ? std::string() : projects.front().path;
}

std::optional<ScopeBinding> lookup_binding(const ImEngine& engine, const std::string& key) {
  return engine.bindings->get(key);
}

// Unlike lookup_binding, this gives a key without a binding a fresh one and stores it. The caller
// gets what get_or_insert returns, not its own fresh copy.
ScopeBinding binding_or_default(ImEngine& engine, const std::string& key,
                                const std::string& default_work_dir) {
  if (auto found = engine.bindings->get(key)) return *found;
  return engine.bindings->get_or_insert(key, fresh_binding(default_work_dir));
}

void save_binding(ImEngine& engine, const std::string& key, ScopeBinding binding) {
  engine.bindings->set(key, std::move(binding));
}

void remove_binding(ImEngine& engine, const std::string& key) {
  engine.bindings->remove(key);
}

// A pick is filed under two keys, the given one and one made from the sender, so both must go or
// the old pick could still be found under the other.
void clear_pending_picks(ImEngine& engine, const std::string& key, const InboundMessage& message) {
  const auto sender = sender_key(message.channel, message.instance_id, message.sender_id);
  std::lock_guard lock(engine.picks_mutex);
  engine.pending_picks.erase(key);
  engine.pending_picks.erase(sender);
}

void set_pending_pick(ImEngine& engine, const std::string& key, const InboundMessage& message,
                      const PendingPick& pick) {
  const auto sender = sender_key(message.channel, message.instance_id, message.sender_id);
  // Both entries are written under one lock, so another thread that takes it cannot see the new
  // pick under one key and an older one under the other.
  std::lock_guard lock(engine.picks_mutex);
  engine.pending_picks.insert_or_assign(key, pick);
  engine.pending_picks.insert_or_assign(sender, pick);
}

// Gives the session to go on with. Nothing is returned when a new one was asked for, even if an
// old id is still stored, or when the id is absent or blank.
std::optional<std::string> turn_target(const ScopeBinding& binding) {
  if (binding.pending_mode == PendingMode::New || !binding.agent_session_id) return std::nullopt;
  const auto id = core::text::trim_unicode(*binding.agent_session_id);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Works on a copy, so the caller has to save the result. A missing or blank id keeps the earlier
// session, and the mode goes back to Continue so that a request for a new session holds for one
// turn only.
ScopeBinding binding_after_turn(const ScopeBinding& binding,
                                const std::optional<std::string>& agent_session_id) {
  ScopeBinding out = binding;
  if (agent_session_id) {
    const auto id = core::text::trim_unicode(*agent_session_id);
    if (!id.empty()) out.agent_session_id = std::string(id);
  }
  out.pending_mode = PendingMode::Continue;
  // The count stays at its maximum instead of wrapping round to 0.
  if (out.turn_count < std::numeric_limits<std::uint32_t>::max()) ++out.turn_count;
  return out;
}

// Only the total is known here; the other fields keep their defaults.
ContextUsageSnapshot usage_after_compaction(std::uint64_t tokens) {
  ContextUsageSnapshot usage;
  usage.total_tokens = tokens;
  usage.source = "compact";
  return usage;
}

// The search path wins, then the fixed places in the order listed.
std::string agent_cli_path() {
  if (auto found = platform::paths::find_in_path("vorrel")) return found->string();
  std::vector<std::filesystem::path> candidates = {
      platform::paths::home_dir() / ".vorrel/bin/vorrel", "/usr/local/bin/vorrel",
      "/opt/homebrew/bin/vorrel"};
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // Only a file that can be started: a stray non-executable file would fail every turn.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  // With nothing found, the bare name is returned, so callers never get an empty path.
  return "vorrel";
}

// Each piece is limited to 3500, counted in characters and not in bytes, so text in a multi-byte
// script gets the same room.
std::vector<std::string> split_reply(std::string_view text) {
  return outbound::text_pieces(text, 3500, outbound::Measure::Characters);
}

}  // namespace vorrel::remote_im::engine
