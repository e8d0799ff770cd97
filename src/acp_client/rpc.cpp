/*
 * Matches JSON-RPC requests to the agent with their outcomes. A request gets an id and a table
 * entry holding the sending end of a one-reply channel, while its coroutine waits on the receiving
 * end against a timer. Whoever removes the entry from `pending_` under `mutex_` owns its
 * completion, so a response, a mass failure and the delayed prompt completion cannot all answer
 * the same request. Delivery happens after the lock is released. A wait that times out leaves its
 * entry behind, and the requester has to drop it.
 */
#include "acp_client/rpc.hpp"
#include "acp_client/awaitable.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/connection.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using boost::system::error_code;

// A class of its own rather than an alias, because the header forward-declares it and holds it
// through `shared_ptr`, which keeps the channel headers out of there.
class ReplyChannel : public asio::experimental::concurrent_channel<void(error_code, Reply)> {
 public:
  using Base = asio::experimental::concurrent_channel<void(error_code, Reply)>;
  using Base::Base;
};

// The channel held so far is closed before it is replaced, so a coroutine waiting on the
// overwritten entry wakes with `Closed` instead of sitting out its time limit.
ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ReplySlot::~ReplySlot() {
  if (channel_) channel_->close();
}

// Letting go of the channel after the send makes a second call do nothing, and it leaves the
// destructor nothing to close once a reply is on its way.
void ReplySlot::deliver(Reply value) {
  if (!channel_) return;
  channel_->try_send(error_code{}, std::move(value));
  channel_.reset();
}

RpcClient::Ticket RpcClient::open(std::string method, std::optional<std::string> session_id) {
  // The channel has room for one reply, so an answer that comes between `open` and `wait` is kept
  // until the waiter asks for it.
  Ticket ticket{next_id_.fetch_add(1), std::make_shared<ReplyChannel>(executor_, 1)};
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(ticket.id, PendingRequest{std::move(method), std::move(session_id),
                                                      ReplySlot(ticket.channel)});
  return ticket;
}

// The ticket is taken by reference, so the caller has to keep it alive until the wait has ended.
asio::awaitable<ReplyWait> RpcClient::wait(const Ticket& ticket, std::chrono::milliseconds limit) {
  asio::steady_timer timer(executor_, limit);
  auto outcome =
      co_await race(ticket.channel->async_receive(use_tuple), timer.async_wait(use_tuple));
  // Index 1 is the timer, the second operand of the race.
  if (outcome.index() == 1) co_return ReplyWait{ReplyWait::State::TimedOut, {}};
  auto [ec, reply] = std::move(std::get<0>(outcome));
  if (ec) co_return ReplyWait{ReplyWait::State::Closed, {}};
  co_return ReplyWait{ReplyWait::State::Answered, std::move(reply)};
}

void RpcClient::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

// Lookup and removal share one lock, so of two callers with the same id one gets the entry and the
// other gets `nullopt`.
std::optional<PendingRequest> RpcClient::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  std::optional<PendingRequest> entry(std::move(it->second));
  pending_.erase(it);
  return entry;
}

void RpcClient::fail_all(const std::string& text) {
  std::unordered_map<std::uint64_t, PendingRequest> moved;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the table in one step. Requests opened from here on land in the fresh table
    // and are not failed with the old ones.
    moved.swap(pending_);
  }
  for (auto& [id, entry] : moved) entry.reply.deliver(std::unexpected(text));
}

std::size_t RpcClient::fail_method(std::string_view method, const std::string& text) {
  std::vector<PendingRequest> moved;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.method == method) {
        // The entry is moved out before the erase, which destroys the emptied node and returns the
        // next position.
        moved.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& entry : moved) entry.reply.deliver(std::unexpected(text));
  return moved.size();
}

bool RpcClient::idle() const {
  std::lock_guard lock(mutex_);
  return pending_.empty();
}

void RpcClient::arm_prompt_complete_fallback(const std::optional<std::string>& session_id,
                                             const std::string& stop_reason,
                                             std::shared_ptr<const ActivityRecord> activity,
                                             std::chrono::milliseconds window) {
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> prompts;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : pending_)
      if (entry.method == "session/prompt") prompts.emplace_back(id, entry.session_id);
  }
  if (prompts.empty()) return;
  // Only the prompts of the notice's own session are completed; a single pending prompt is
  // taken when the notice names no session or the prompt recorded none.
  std::vector<std::uint64_t> selected;
  // Two empty optionals compare equal, so a notice without a session also selects prompts that
  // recorded none.
  for (const auto& [id, sid] : prompts)
    if (sid == session_id) selected.push_back(id);
  // With one prompt pending for "a", a notice without a session selects it, while a notice for "b"
  // selects nothing.
  if (selected.empty() && prompts.size() == 1 && !(prompts[0].second && session_id))
    selected.push_back(prompts[0].first);
  if (selected.empty()) return;
  // An agent works on a session's prompts one after the other, so the notice is the oldest's.
  // A newer one is pending beside it only when the older was stopped and the user prompted
  // again: completing that newer one too would end the new turn while the agent still works.
  if (selected.size() > 1) selected = {*std::ranges::min_element(selected)};
  // `selected` holds exactly one id here. Ids come from a rising counter, so the smallest is the
  // oldest. `shared_from_this` requires the client to be owned by a `shared_ptr`.
  asio::co_spawn(executor_,
                 shared_from_this()->complete_prompts_later(
                     std::move(selected), stop_reason, session_id, std::move(activity), window),
                 [](std::exception_ptr e) {
                   if (e) core::report_task_exception("acp prompt_complete fallback", e);
                 });
}

bool RpcClient::any_prompt_pending(const std::vector<std::uint64_t>& ids) const {
  std::lock_guard lock(mutex_);
  for (auto id : ids) {
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second.method == "session/prompt") return true;
  }
  return false;
}

asio::awaitable<void> RpcClient::complete_prompts_later(
    std::vector<std::uint64_t> ids, std::string stop_reason, std::optional<std::string> session_id,
    std::shared_ptr<const ActivityRecord> activity, std::chrono::milliseconds window) {
  auto self = shared_from_this();
  asio::steady_timer timer(executor_);
  for (;;) {
    // Each round sleeps a full window and then measures the silence. With a window of 500 ms and
    // activity 200 ms before the wake-up, the silence is too short and another 500 ms are waited,
    // so completion can come later than one window after the last activity.
    timer.expires_after(window);
    co_await timer.async_wait(use_tuple);
    if (!any_prompt_pending(ids)) co_return;
    auto last = activity->last(session_id);
    // With no activity recorded for the session there is no silence to measure, and one window is
    // enough.
    if (!last) break;
    auto now = core::clock().steady_now();
    // Activity stamped at or after `now` counts as zero silence instead of giving a negative
    // duration.
    auto quiet = now > *last ? now - *last : std::chrono::steady_clock::duration::zero();
    if (quiet >= std::chrono::duration_cast<std::chrono::steady_clock::duration>(window)) break;
    logging::debug(
        kLogTarget,
        "acp prompt_complete fallback re-armed: agent still streaming after early complete");
  }
  std::vector<std::pair<std::uint64_t, PendingRequest>> removed;
  {
    // The lock was free since the pending check, so the prompt's own response may have taken the
    // entry meanwhile; each id is looked up again.
    std::lock_guard lock(mutex_);
    for (auto id : ids) {
      auto it = pending_.find(id);
      if (it == pending_.end() || it->second.method != "session/prompt") continue;
      removed.emplace_back(id, std::move(it->second));
      pending_.erase(it);
    }
  }
  for (auto& [id, entry] : removed) {
    logging::info(kLogTarget,
                  fmt::format("acp completing session/prompt id={} via delayed prompt_complete "
                              "fallback (no RPC result yet)",
                              id));
    // The waiter sees this as an ordinary successful result, an object with a `stopReason`.
    entry.reply.deliver(nlohmann::json{{"stopReason", stop_reason}});
  }
}

asio::awaitable<Reply> request_with_timeout(ConnectionPtr conn, std::string method,
                                            nlohmann::json params, std::uint64_t timeout_secs) {
  if (!conn->alive())
    co_return std::unexpected(fmt::format("agent stdout closed before {}; {}", method,
                                          with_stderr_tail(*conn, "process dead")));
  auto& rpc = conn->rpc();
  // The entry is registered before the request is written; the other way round, a quick answer
  // could arrive while its id is still unknown.
  auto ticket = rpc.open(method, std::nullopt);
  auto id = ticket.id;
  nlohmann::json request{
      {"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  logging::info(kLogTarget, fmt::format("acp \u2192 {} id={}", method, id));
  auto written = co_await write_line(conn, request);
  if (!written) {
    // No answer will be awaited for a failed write, so the entry must go, or `idle` would keep
    // returning false.
    rpc.forget(id);
    co_return std::unexpected(fmt::format("write {} failed: {}", method, written.error()));
  }
  auto waited = co_await rpc.wait(ticket, std::chrono::seconds(timeout_secs));
  switch (waited.state) {
    case ReplyWait::State::Answered:
      if (waited.reply) {
        logging::info(kLogTarget, fmt::format("acp \u2190 {} id={} ok", method, id));
      } else {
        logging::warn(kLogTarget,
                      redact::redact_secrets(fmt::format("acp \u2190 {} id={} error: {}", method,
                                                         id, waited.reply.error())));
      }
      co_return std::move(waited.reply);
    // The entry was dropped without a delivery, for instance by being replaced, so there is no
    // error text from the agent to pass on.
    case ReplyWait::State::Closed: {
      auto text = fmt::format("rpc channel closed while waiting for {} (id={})", method, id);
      logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, text)));
      co_return std::unexpected(text);
    }
    case ReplyWait::State::TimedOut:
      break;
  }
  // From here on a late response finds no entry under this id.
  rpc.forget(id);
  auto text = fmt::format("rpc timeout on {} (id={}) after {}s", method, id, timeout_secs);
  logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, text)));
  co_return std::unexpected(text);
}

void fail_pending_requests(AcpConnection& conn, const std::string& text) {
  conn.rpc().fail_all(text);
}

void abort_pending_prompts(AcpConnection& conn, const std::string& text) {
  conn.rpc().fail_method("session/prompt", text);
}

}  // namespace vorrel::acp_client
