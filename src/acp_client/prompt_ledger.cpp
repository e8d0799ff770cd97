#include "acp_client/prompt_ledger.hpp"

#include <algorithm>

#include "core/clock.hpp"

namespace vorrel::acp_client {

namespace {

// Enough for the messages and tool calls of the turn being served; an agent that sends new ids
// without end stops growing the set here.
constexpr std::size_t kMaxLiveIds = 4096;

bool any_id(std::initializer_list<std::string_view> ids) {
  return std::any_of(ids.begin(), ids.end(), [](std::string_view id) { return !id.empty(); });
}

}  // namespace

void PromptLedger::BoundedIds::add(std::string_view id, std::size_t bound) {
  // Looked up before it is added: an emplace makes the string's node even for an id the set
  // holds, and a streaming reply's every read carries its message's id again.
  if (id.empty() || set.contains(id)) return;
  if (order.size() >= bound) {
    const auto oldest = set.find(order.front());
    order.pop_front();
    set.erase(oldest);
  }
  order.push_back(*set.emplace(id).first);
}

bool PromptLedger::stopped_open(const Session& s) {
  return !s.open.empty() && *s.open.begin() <= s.stopped_through;
}

bool PromptLedger::given_up(const Session& s) {
  return stopped_open(s) && s.newest > s.stopped_through;
}

bool PromptLedger::counted(const Session& s) {
  return stopped_open(s) || s.after_stop;
}

void PromptLedger::recount(Session& s, bool was_counted) {
  // The prompt served is over: the next prompt's ids are learnt afresh, and those it used are
  // kept to see whether the agent uses them again.
  if (s.open.empty()) {
    for (const auto& id : s.live_ids) s.ended_ids.add(id, kMaxStoppedIds);
    s.live_ids.clear();
  }
  const bool now = counted(s);
  if (now != was_counted) stopped_open_.fetch_add(now ? 1 : -1, std::memory_order_relaxed);
}

void PromptLedger::sent(const std::string& session_id, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto& s = sessions_[session_id];
  const bool was = counted(s);
  s.newest = std::max(s.newest, id);
  s.open.insert(id);
  s.after_stop = false;
  recount(s, was);
}

void PromptLedger::answered(const std::string& session_id, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  const bool was = counted(it->second);
  it->second.open.erase(id);
  recount(it->second, was);
}

void PromptLedger::stopped(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  auto& s = it->second;
  const bool was = counted(s);
  s.stopped_through = s.newest;
  s.stopped_at = core::clock().steady_now();
  s.after_stop = true;
  // What the stopped prompt used is its own from now on, whenever it comes.
  for (const auto& id : s.live_ids) s.stopped_ids.add(id, kMaxStoppedIds);
  s.live_ids.clear();
  recount(s, was);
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

std::optional<PromptLedger::Settling> PromptLedger::settling(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end() || !it->second.after_stop || stopped_open(it->second))
    return std::nullopt;
  const auto& s = it->second;
  return Settling{s.stopped_at, s.heard, s.heard == s.quiet_at};
}

void PromptLedger::quiet(const std::string& session_id, std::uint64_t heard) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it != sessions_.end()) it->second.quiet_at = heard;
}

bool PromptLedger::stopped_turn_owns(const std::optional<std::string>& session_id,
                                     std::initializer_list<std::string_view> ids, bool content) {
  if (!session_id) return false;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(*session_id);
  if (it == sessions_.end()) return false;
  auto& s = it->second;
  ++s.heard;
  // An id a stopped turn used is its own, whenever it comes (unless the agent uses ids again).
  if (!s.reuses_ids && std::any_of(ids.begin(), ids.end(), [&](std::string_view id) {
        return !id.empty() && s.stopped_ids.contains(id);
      }))
    return true;
  // No prompt went out since the stop: while the stopped prompt is unanswered all the session's
  // updates are its own; once it is, a turn's content still is (the agent's stream may run on
  // past its answer). What they carry is learnt as the stopped turn's.
  if (s.after_stop && (stopped_open(s) || content)) {
    for (const auto id : ids) s.stopped_ids.add(id, kMaxStoppedIds);
    return true;
  }
  // The stopped prompt was given up: what carries no id at all may be its own or the newer
  // prompt's, and is shown as neither.
  if (given_up(s) && !any_id(ids)) return true;
  if (s.open.empty()) return false;
  for (const auto id : ids)
    if (!id.empty() && s.live_ids.size() < kMaxLiveIds && !s.live_ids.contains(id)) {
      if (s.ended_ids.contains(id)) s.reuses_ids = true;
      s.live_ids.emplace(id);
    }
  return false;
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
