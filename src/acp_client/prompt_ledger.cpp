#include "acp_client/prompt_ledger.hpp"

#include <algorithm>

#include "core/clock.hpp"

namespace vorrel::acp_client {

namespace {

// Enough for the messages and tool calls of any turn; an agent that sends new ids without end
// stops growing the set here.
constexpr std::size_t kMaxIds = 4096;

}  // namespace

bool PromptLedger::stopped_open(const Session& s) {
  return !s.open.empty() && *s.open.begin() <= s.stopped_through;
}

bool PromptLedger::given_up(const Session& s) {
  return stopped_open(s) && s.newest > s.stopped_through;
}

void PromptLedger::recount(Session& s, bool was_open) {
  const bool open = stopped_open(s);
  // The ids were the stopped prompts' (or those of prompts all over now): the next prompt's are
  // learnt afresh.
  if (s.open.empty() || (was_open && !open)) s.ids.clear();
  if (open != was_open) stopped_open_.fetch_add(open ? 1 : -1, std::memory_order_relaxed);
}

void PromptLedger::sent(const std::string& session_id, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto& s = sessions_[session_id];
  const bool was_open = stopped_open(s);
  s.newest = std::max(s.newest, id);
  s.open.insert(id);
  recount(s, was_open);
}

void PromptLedger::answered(const std::string& session_id, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  const bool was_open = stopped_open(it->second);
  it->second.open.erase(id);
  recount(it->second, was_open);
}

void PromptLedger::stopped(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  const bool was_open = stopped_open(it->second);
  it->second.stopped_through = it->second.newest;
  it->second.stopped_at = core::clock().steady_now();
  recount(it->second, was_open);
}

bool PromptLedger::superseded(const std::string& session_id, std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  return it != sessions_.end() && (it->second.newest > id || id <= it->second.stopped_through);
}

std::optional<std::chrono::steady_clock::time_point> PromptLedger::unanswered_stop(
    const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !stopped_open(it->second) || given_up(it->second))
    return std::nullopt;
  return it->second.stopped_at;
}

bool PromptLedger::stopped_turn_owns(const std::optional<std::string>& session_id,
                                     std::initializer_list<std::string_view> ids) {
  if (!session_id) return false;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(*session_id);
  if (it == sessions_.end() || it->second.open.empty()) return false;
  auto& s = it->second;
  // The stopped prompt was given up: what carries an id it used is its own; what carries no id at
  // all may be its own or the newer prompt's, and is shown as neither.
  if (given_up(s))
    return std::all_of(ids.begin(), ids.end(), [](std::string_view id) { return id.empty(); }) ||
           std::any_of(ids.begin(), ids.end(),
                       [&](std::string_view id) { return !id.empty() && s.ids.contains(id); });
  // Looked up before it is added: an emplace makes the string's node even for an id the set
  // holds, and a streaming reply's every read carries its message's id again.
  for (const auto id : ids)
    if (!id.empty() && s.ids.size() < kMaxIds && !s.ids.contains(id)) s.ids.emplace(id);
  // No prompt went out since the stop: all the session's updates are the stopped turn's.
  return stopped_open(s);
}

void PromptLedger::loading(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  ++loads_[session_id];
  loading_.fetch_add(1, std::memory_order_relaxed);
}

void PromptLedger::loaded(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  const auto it = loads_.find(session_id);
  if (it == loads_.end()) return;
  if (--it->second == 0) loads_.erase(it);
  loading_.fetch_sub(1, std::memory_order_relaxed);
}

bool PromptLedger::replaying(const std::optional<std::string>& session_id) const {
  if (!session_id || !any_loading()) return false;
  std::lock_guard lock(mutex_);
  return loads_.contains(*session_id);
}

}  // namespace vorrel::acp_client
