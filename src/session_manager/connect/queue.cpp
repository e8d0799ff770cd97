/*
 * Runs connects one at a time for the whole manager. A caller with a session id first takes that
 * session's lock, so that requests for one session line up before they draw a ticket; the ticket
 * then goes with the request into a spawned task, which waits for the manager's connect lock and
 * runs the connect. A request that is not for a send gives up if the manager's generation has
 * moved past its ticket by then. One deadline covers both the wait and the connect, and when it
 * passes, records left in Connecting are failed and their processes ended.
 */
#include "session_manager/connect/queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/time.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"
#include "store/data_root.hpp"

namespace vorrel::session_manager {
namespace connect {
namespace {

// Clears the holder note, resets the busy count and releases the lock, in that order.
struct HeldConnectLock {
  SessionManager& manager;
  AsyncLock::Guard guard;
  // The note and the count are touched while the lock is still held. Released first, the lock
  // could go to the next connect, whose own holder note would then be wiped by this one.
  ~HeldConnectLock() {
    manager.set_connect_lock_holder(std::nullopt);
    manager.idle_recycle_busy_ticks().store(0);
    guard.release();
  }
};

boost::asio::awaitable<StateResult> locked_connect(App& app,
                                                   std::shared_ptr<SessionManager> manager,
                                                   ConnectRequest request, std::uint64_t ticket) {
  auto guard = co_await manager->connect_lock().lock();
  if (!guard) co_return StateResult(std::unexpected(std::string("connect lock wait cancelled")));
  HeldConnectLock held{*manager, std::move(guard)};
  manager->set_connect_lock_holder(
      ConnectLockHolder{request.session_id, core::clock().steady_now(), "connect_inner"});
  // Checked after the wait, since newer requests may have come meanwhile: if this is ticket 7 and
  // the generation now reads 8, it answers busy and starts nothing. A send's connect is exempt and
  // runs in its turn.
  if (!request.for_send && manager->connect_generation() != ticket)
    co_return StateResult(std::unexpected(std::string("CONNECT_FAILED: connect lock busy")));
  auto connecting = connect(app, manager, std::move(request), ticket);
  co_return co_await std::move(connecting);
}

// Cleans up after a connect that ran out of time. Handles are moved out inside the callbacks and
// killed afterwards, because ending a process is awaited and the callbacks are plain functions
// that cannot suspend.
boost::asio::awaitable<core::records::SessionStatePayload> wall_clock_failure(
    App& app, SessionManager& manager, const ConnectRequest& request, std::uint64_t ticket) {
  const auto secs = kConnectWallClock.count();
  logging::warn(
      kSessionLogTarget, "connect wall-clock timeout",
      {logging::field("session", request.session_id.value_or("")), logging::field("secs", secs)});
  append_app_log_line(fmt::format("connect wall-clock timeout session={} secs={}",
                                  debug_session_text(request.session_id), secs));
  const SessionError error{SessionErrorCode::CONNECT_FAILED,
                           fmt::format("{} after {}s", "connect timed out", secs)};
  std::vector<AgentHandle> kills;
  manager.with_live([&](SessionRecord* live) {
    // A record in another state is left with its process: the connect may have succeeded just as
    // the time ran out.
    if (!live || live->state != TurnState::Connecting) return;
    if (request.session_id && live->session_id != *request.session_id) return;
    (void)live->connect_failed(error);
    if (live->agent) kills.push_back(std::move(live->agent));
    live->agent.reset();
  });
  // The session may have been moved to the background while it was connecting, so it is looked up
  // there too.
  if (request.session_id)
    manager.with_background(*request.session_id, [&](SessionRecord* r) {
      if (!r || r->state != TurnState::Connecting) return;
      (void)r->connect_failed(error);
      if (r->agent) kills.push_back(std::move(r->agent));
      r->agent.reset();
    });
  for (auto& agent : kills) co_await process::kill_agent_with_timeout(std::move(agent));
  auto payload = emit_live_state(app, manager);
  // Entries of connects queued after this one stay theirs.
  auto abandoned = manager.with_spawning([&](std::vector<SpawningAgent>& list) {
    // Processes still starting are split by ticket: when ticket 5 times out, entries 4 and 5 are
    // ended and entry 6 goes back to the list.
    std::vector<SpawningAgent> taken, kept;
    for (auto& s : list) (s.ticket <= ticket ? taken : kept).push_back(std::move(s));
    list = std::move(kept);
    return taken;
  });
  for (auto& s : abandoned) co_await process::kill_agent_with_timeout(std::move(s.agent));
  co_return payload;
}

}  // namespace

std::string debug_session_text(const std::optional<std::string>& session_id) {
  return session_id ? fmt::format("Some(\"{}\")", *session_id) : std::string("None");
}

// Best effort: a directory, open or write that fails loses the line without telling the caller.
// The file is opened for each line, so the first line after local midnight starts a new day's
// file.
void append_app_log_line(std::string_view message) {
  const auto dir = store::app_data_root() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto now = core::clock().now();
  const auto file = dir / ("app.log." + core::time::format_local(now, "%Y-%m-%d"));
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const auto line =
      fmt::format("{}  WARN vorrel_app::logging: {}\n", core::time::rfc3339_micros(now), message);
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

boost::asio::awaitable<StateResult> connect_inner(std::shared_ptr<SessionManager> manager, App& app,
                                                  ConnectRequest request, std::uint64_t ticket) {
  // Taken before the lock wait, so queueing uses up the same time: after 60 s behind another
  // connect, 30 s remain for this one.
  const auto deadline = core::clock().steady_now() + kConnectWallClock;
  auto bounded = until_deadline(locked_connect(app, manager, request, ticket), deadline);
  auto result = co_await std::move(bounded);
  // The outer value is missing when the deadline passed; a connect that failed by itself arrives
  // here as a value holding an error.
  if (result) co_return std::move(*result);
  co_return StateResult(co_await wall_clock_failure(app, *manager, request, ticket));
}

boost::asio::awaitable<ConnectResult> enqueue_connect(App& app, ConnectRequest request,
                                                      std::shared_ptr<SessionManager> manager) {
  co_return state_json(co_await enqueue_connect_state(app, std::move(request), std::move(manager)));
}

boost::asio::awaitable<StateResult> enqueue_connect_state(App& app, ConnectRequest request,
                                                          std::shared_ptr<SessionManager> manager) {
  logging::info(kSessionLogTarget, "connect enqueue",
                {logging::field("session", request.session_id.value_or(""))});
  append_app_log_line(
      fmt::format("connect enqueue session={}", debug_session_text(request.session_id)));
  // Drawn before the task is spawned, so tickets follow the order of the calls and not the order
  // in which tasks get to run.
  const auto ticket = manager->next_connect_ticket();
  try {
    // co_spawn rethrows here what the task threw, and the catch below turns it into error text for
    // the caller.
    auto inner = boost::asio::co_spawn(app.runtime().executor(),
                                       connect_inner(manager, app, std::move(request), ticket),
                                       boost::asio::use_awaitable);
    co_return co_await std::move(inner);
  } catch (const std::exception& e) {
    logging::error(process::kConnectLogTarget, "connect task failed",
                   {logging::field("error", std::string(e.what()))});
    co_return StateResult(std::unexpected(fmt::format("connect task failed: {}", e.what())));
  }
}

}  // namespace connect

namespace {

// The live session's state when it is connected and its agent alive: nothing to connect.
std::optional<core::records::SessionStatePayload> connected_live_state(
    SessionManager& manager, const std::string& session_id) {
  return manager.with_live(
      [&](SessionRecord* live) -> std::optional<core::records::SessionStatePayload> {
        if (!live || live->session_id != session_id || !agent_alive(live->agent))
          return std::nullopt;
        // Any other state, Connecting among them, counts as not connected, even with the agent
        // alive, and sends the caller to the queue.
        if (live->state != TurnState::Ready && live->state != TurnState::Streaming &&
            live->state != TurnState::AwaitingPermission)
          return std::nullopt;
        return session_state(*live);
      });
}

}  // namespace

std::optional<core::records::SessionStatePayload> connected_for_send(
    SessionManager& manager, const std::string& session_id) {
  if (manager.pending_soft_respawn(session_id)) return std::nullopt;
  return connected_live_state(manager, session_id);
}

boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> connect_session(
    App& app, SessionManager& manager, connect::ConnectRequest request) {
  co_return state_json(co_await connect_session_state(app, manager, std::move(request)));
}

boost::asio::awaitable<StateResult> connect_session_state(App& app, SessionManager& manager,
                                                          connect::ConnectRequest request) {
  // Concurrent connects of one session wait for the one under way. A send's connect that then
  // finds the session connected starts nothing that could fail.
  AsyncLock::Guard joined;
  const bool for_send = request.for_send;
  auto already = [&]() -> std::optional<core::records::SessionStatePayload> {
    if (!for_send) return std::nullopt;
    return connected_for_send(manager, *request.session_id);
  };
  if (request.session_id) {
    if (auto ready = already()) co_return *ready;
    auto join = manager.session_connect_lock(*request.session_id);
    // `joined` lives until this coroutine ends and so covers the queued connect as well; held just
    // for the check, it would let a second request for the session into the queue.
    joined = co_await join->lock();
    if (auto ready = already()) co_return *ready;
  }
  auto queued = connect::enqueue_connect_state(app, std::move(request), manager.shared_from_this());
  co_return co_await std::move(queued);
}

namespace process {

boost::asio::awaitable<std::optional<AsyncLock::Guard>> lock_connect_with_timeout(
    SessionManager& manager, std::chrono::steady_clock::duration limit) {
  // A free lock has no waiter before it (one released with waiters goes to the first of them):
  // taken at once, without the race against the deadline, which hands the wait to a strand and
  // back.
  if (auto free = manager.connect_lock().try_lock()) co_return std::move(*free);
  auto guard =
      co_await until_deadline(manager.connect_lock().lock(), core::clock().steady_now() + limit);
  // Two layers: the outer one is missing when the limit passed, the inner guard is empty when the
  // wait itself was cancelled. Either way the caller gets nothing and holds no lock.
  if (!guard || !*guard) co_return std::nullopt;
  co_return std::move(*guard);
}

}  // namespace process

}  // namespace vorrel::session_manager
