#include "session_manager/turn/prompt_task.hpp"
#include "core/results/session.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/mock_agent.hpp"
#include "acp_client/prompt.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/net/memory.hpp"
#include "core/text.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager {

namespace {

// A turn the events left open after a successful prompt request.
bool settle_success(SessionRecord& r, TurnScratch& s, App& app, AfterLock& after) {
  if (r.prompt_in_flight) {
    logging::warn(kTurnLogTarget,
                  "prompt RPC Ok but prompt_in_flight still true — force-clear (#522)",
                  {{"session", r.session_id}});
    r.prompt_in_flight = false;
    if (!r.pending_stop_reason) r.pending_stop_reason = "end_turn";
    return stream::finish_turn(r, s, app, after).finished;
  }
  if (r.state != TurnState::Streaming) return false;
  logging::warn(kTurnLogTarget,
                "prompt RPC Ok but FSM still Streaming with prompt_in_flight=false — force-finish "
                "sticky stream",
                {{"session", r.session_id}});
  if (!r.pending_stop_reason) r.pending_stop_reason = "end_turn";
  if (stream::finish_turn(r, s, app, after).finished) return true;
  if (!r.open_tool_ids.empty() || r.pending_plan_request || r.pending_question_request)
    return false;
  if (s.pending_delta) s.pending_delta->done = true;
  stream::flush_stream_delta(r, s, app, after);
  events::commit_pending_assistant(r, s);
  r.state = TurnState::Ready;
  r.streaming_message_id.reset();
  r.turn_id.reset();
  r.pending_stop_reason.reset();
  s.reset();
  after.session_id = r.session_id;
  after.force_journal = true;
  after.clear_lease = true;
  return true;
}

constexpr std::chrono::milliseconds kRouterWait{3000};
constexpr std::chrono::milliseconds kRouterPoll{5};

// Until the session's router (live or background) has seen the prompt request end (its
// prompt_in_flight cleared), the session is gone or a newer turn began; at most `kRouterWait`.
// A background turn settled before its router applied the last chunks would drop them.
boost::asio::awaitable<void> wait_for_router(SendRoad& road, const PromptJob& job) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + kRouterWait;
  for (;;) {
    bool open = false;
    road.with_session(job.session_id, [&](SessionRecord& r, TurnScratch&) {
      open = r.prompt_in_flight && r.turn_id == job.turn_id;
    });
    if (!open || std::chrono::steady_clock::now() >= deadline) co_return;
    timer.expires_after(kRouterPoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The card title of the open tool call the turn waits for (the oldest open one), from the step
// its last report left ("tool_step|status|name|headline" and more lines): the headline, else the
// name.
std::optional<std::string> oldest_open_tool_title(const SessionRecord& r, const TurnScratch& s) {
  const std::string* oldest = nullptr;
  SteadyTime since = SteadyTime::max();
  for (const auto& id : r.open_tool_ids) {
    const auto started = s.tool_started_at.find(id);
    const SteadyTime at = started != s.tool_started_at.end() ? started->second : SteadyTime::min();
    if (oldest && at >= since) continue;
    oldest = &id;
    since = at;
  }
  if (!oldest) return std::nullopt;
  const auto step = s.open_tool_steps.find(*oldest);
  if (step == s.open_tool_steps.end()) return std::nullopt;
  std::string_view rest = std::string_view(step->second).substr(0, step->second.find('\n'));
  std::array<std::string_view, 3> fields;  // "tool_step", the status, the name
  for (auto& field : fields) {
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    field = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
  }
  const auto title = core::text::trim(rest.empty() ? fields[2] : rest);
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

}  // namespace

bool note_tool_wait(SessionRecord& r, const TurnScratch& s, const PromptJob& job) {
  if (r.turn_id != job.turn_id || !TurnPhase::of(r).held_by_tools()) return false;
  r.waiting_on_tool = oldest_open_tool_title(r, s);
  logging::info(kTurnLogTarget, "turn answered; its end waits for open tool calls",
                {{"session", r.session_id},
                 {"tools", std::to_string(r.open_tool_ids.size())},
                 {"tool", r.waiting_on_tool.value_or("")}});
  return r.waiting_on_tool.has_value();
}

bool settle_prompt_end(SessionRecord& r, TurnScratch& s, App& app, const PromptJob& job,
                       const std::expected<void, SessionError>& outcome, AfterLock& after) {
  // Once the router has ended this turn, the chat is ready and a next prompt may begin a newer
  // turn before this task takes the lock: that turn is not this request's to settle.
  if (r.turn_id && *r.turn_id != job.turn_id) return false;
  if (!outcome) {
    r.prompt_in_flight = false;
    // An agent whose process ended fails its turn through the process-exit event, which
    // books the cancelled turn and records the crash with the exit code.
    if (!agent_alive(job.agent) && r.agent == job.agent) return false;
    if ((r.state == TurnState::Streaming || r.state == TurnState::AwaitingPermission) &&
        !s.turn_error_reported) {
      const SessionError error = outcome.error();
      process::fail_turn(r, s, app, error, after);
      r.state = TurnState::Disconnected;
      r.last_error = error;
      return true;
    }
    return false;
  }
  return settle_success(r, s, app, after);
}

namespace {

// The task's count among the session's prompt tasks (`SessionManager::begin_turn_task`), given
// back before the turn's end is told, or when the task ends otherwise.
class TurnTaskMark {
 public:
  TurnTaskMark(SessionManager& manager, std::string session_id)
      : manager_(manager), session_id_(std::move(session_id)) {
    manager_.begin_turn_task(session_id_);
  }
  TurnTaskMark(const TurnTaskMark&) = delete;
  TurnTaskMark& operator=(const TurnTaskMark&) = delete;
  ~TurnTaskMark() { release(); }
  void release() {
    if (std::exchange(held_, false)) manager_.end_turn_task(session_id_);
  }

 private:
  SessionManager& manager_;
  std::string session_id_;
  bool held_ = true;
};

}  // namespace

boost::asio::awaitable<void> run_prompt_task(std::shared_ptr<SendRoad> road, App& app,
                                             PromptJob job) {
  TurnTaskMark mark(road->manager(), job.session_id);
  auto call = acp_client::prompt(job.agent, job.agent_session_id.value_or(""), job.text);
  auto outcome = co_await std::move(call);
  // The prompt call announced the reply's end on the agent's event channel, behind every chunk,
  // tool call and gate of the turn. The event router applies them in order and ends the turn
  // itself; the settling below waits (briefly) for it, so that it settles only what the router
  // left open instead of racing it.
  if (outcome) {
    auto applied = wait_for_router(*road, job);
    co_await std::move(applied);
  }

  // The turn lock orders the settling after a completion the event router is finishing.
  auto guard = co_await road->lock_turn(app, job.session_id);
  AfterLock after;
  bool settled = false, held = false;
  road->with_session(job.session_id, [&](SessionRecord& r, TurnScratch& s) {
    settled = settle_prompt_end(r, s, app, job, outcome, after);
    held = !settled && outcome && note_tool_wait(r, s, job);
  });
  co_await app.runtime().run_blocking([&after] {
    after.run();
    return true;
  });
  // A held turn's state names the tool it waits for.
  if (settled || held) road->emit_state_or_runtime(app, job.session_id);

  if (outcome) {
    bool newer_turn = false;
    road->with_session(job.session_id, [&](SessionRecord& r, TurnScratch&) {
      newer_turn = r.prompt_in_flight && r.turn_id != job.turn_id;
    });
    std::size_t changed = 0;
    if (!newer_turn && road->reconcile()) {
      try {
        // Named and started outside the co_await: g++ 12 frees a temporary's captures twice.
        auto reconcile = [road, sid = job.session_id] { return road->reconcile()(sid); };
        auto on_pool = app.runtime().run_blocking(std::move(reconcile));
        changed = co_await std::move(on_pool);
      } catch (const std::exception& e) {
        logging::warn(kTurnLogTarget, "post-turn journal reconcile task failed",
                      {{"session", job.session_id}, {"error", e.what()}});
      }
    }
    guard.reset();
    if (changed != 0)
      app.emitter().emit(
          core::events::kSessionJournalReconciled,
          core::records::JournalReconciled{.session_id = job.session_id, .changed = changed});
  }
  guard.reset();
  // What the turn held (its chunks, events and journal checkpoints) is freed by now; the
  // allocator keeps those pages for itself unless told to give them back, and over a long chat
  // they add up.
  auto trimmed = app.runtime().run_blocking([] {
    core::net::give_back_memory();
    return true;
  });
  co_await std::move(trimmed);
  auto pending = road->manager().apply_pending_soft_respawn(app, job.session_id);
  co_await std::move(pending);
  // Given back first: a listener that asks whether the turn still runs hears that it is over.
  mark.release();
  road->manager().notify_turn_ended(job.session_id);
}

boost::asio::awaitable<void> run_mock_turn(std::shared_ptr<SendRoad> road, App& app,
                                           MockTurnJob job) {
  namespace mock = acp_client::mock_acp;
  mock::MockReply reply;
  reply.prompt = job.text;
  reply.session_id = job.session_id;
  reply.message_id = job.stream_message_id;
  reply.chunk_delay = std::chrono::milliseconds(25);
  reply.cancel = job.cancel;
  auto sink = [road, &app](const mock::MockReply& r, const std::string& text, bool done) {
    std::optional<stream::AssistantSnapshot> snap;
    AfterLock after;
    bool ours = false, ended = false;
    road->with_session(r.session_id, [&](SessionRecord& rec, TurnScratch& s) {
      // A stop or a newer turn took the session over: this reply is not its own any more.
      if (!rec.prompt_in_flight || rec.streaming_message_id != r.message_id) return;
      ours = true;
      s.append_text(text);
      rec.last_active_at = core::clock().steady_now();
      rec.last_progress_at = rec.last_active_at;
      snap = stream::assistant_snapshot(rec, s, done, text.find("\n\n") != std::string::npos);
      if (done) {
        rec.prompt_in_flight = false;
        rec.pending_stop_reason = "end_turn";
        ended = stream::finish_turn(rec, s, app, after).finished;
      }
    });
    if (!ours) {
      // Stopped: the reply's empty final chunk still closes the streamed message on the page.
      if (done && text.empty() && r.cancel->load())
        app.emitter().emit_with_mirror(core::events::kSessionStream,
                                       mock::chunk(r.session_id, r.message_id, text, true));
      return;
    }
    app.emitter().emit_with_mirror(core::events::kSessionStream,
                                   mock::chunk(r.session_id, r.message_id, text, done));
    if (snap) stream::append_journal_and_meta(*snap);
    if (ended) {
      after.run();
      road->emit_state_or_runtime(app, r.session_id);
      road->manager().notify_turn_ended(r.session_id);
    }
  };
  co_await mock::run_reply(std::move(reply), std::move(sink));
}

}  // namespace vorrel::session_manager
