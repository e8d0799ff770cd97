/*
 * Checks the live and background sessions for long-running tools and stuck streaming turns. Each
 * tick makes two walks over the records: the first collects tool heartbeats, the second decides on
 * stalls. Decisions change the record and its scratch under the owner's lock, while file work and
 * events are gathered in lists and handled after the walk. A stuck turn is first offered a silent
 * close; if that fails and it has been quiet long enough, a prompt goes out instead. The loop
 * rereads the stall setting before each tick.
 */
#include "session_manager/watchdog/stream_watchdog.hpp"
#include "core/results/session.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/file.hpp"

namespace vorrel::session_manager {

namespace stream_watch {
namespace {

constexpr std::string_view kLogTarget = "session";

// Text still waiting in the buffer counts as output too, unless it is only whitespace.
bool model_output(const TurnScratch& s) {
  return s.saw_model_output || !core::text::trim_unicode(s.pending_text).empty();
}

// The event count keeps this true after the tools have closed, so it means tools were used in this
// turn, not that one is running now.
bool tool_activity(const SessionRecord& r, const TurnScratch& s) {
  return s.tool_event_count != 0 || !r.open_tool_ids.empty();
}

// The limit itself is no longer "before": with 90 seconds, 89 s after `since` is true and exactly
// 90 s is false.
bool before(SteadyTime now, SteadyTime since, std::uint32_t seconds) {
  return now < since + std::chrono::seconds(seconds);
}

}  // namespace
}  // namespace stream_watch

namespace stream_stall {

std::string_view tier_text(StallTier tier) {
  switch (tier) {
    case StallTier::PreFirstToken:
      return "pre_first_token";
    case StallTier::WorkingTools:
      return "working_tools";
    case StallTier::PostOutput:
      return "post_output";
    case StallTier::MaybeDone:
      return "maybe_done";
  }
  return "pre_first_token";
}

std::uint32_t clamp_stall_seconds(std::uint32_t seconds) {
  return std::clamp(seconds, kStallFloorSecs, kStallCeilingSecs);
}

std::optional<StallAction> decide(SessionRecord& r, TurnScratch& s, App& app,
                                  std::uint32_t stall_seconds, SteadyTime now, AfterLock& after) {
  using stream_watch::before;
  // A turn waiting for the user's answer to a plan or a question is quiet for a good reason, so it
  // is neither closed nor prompted about.
  if (r.state != TurnState::Streaming || !r.streaming_message_id || r.pending_plan_request ||
      r.pending_question_request)
    return std::nullopt;
  const StallAction heal{StallAction::Kind::Heal, r.session_id};
  // A turn that already has its stop reason may be closed at once, without waiting for the stall
  // threshold.
  if (r.pending_stop_reason && stream::silent_heal_stuck_turn(r, s, app, now, after)) return heal;
  const bool output = stream_watch::model_output(s);
  const bool thought = !core::text::trim_unicode(s.pending_thought).empty();
  const bool shown = output || thought || s.tool_event_count != 0 || !r.open_tool_ids.empty();
  // A turn that has shown nothing yet gets a shorter wait. A setting of 600 gives 90 s before the
  // first sign of life and 600 s after it; a setting of 60 gives 60 s in both cases.
  const std::uint32_t threshold =
      shown ? stall_seconds : std::min(stall_seconds, kEarlyTurnCapSecs);
  if (before(now, s.last_progress_at, threshold)) return std::nullopt;
  // `forced` separates a turn that finished in the normal way from one that had to be cut off;
  // only the latter is reported as a hard end.
  if (bool forced = false; stream::silent_heal_stuck_turn(r, s, app, now, after, &forced)) {
    StallAction closed = heal;
    closed.hard_end = forced;
    closed.threshold_secs = threshold;
    return closed;
  }
  // Keeps the fact that output was seen, even if the buffered text it was judged by is later
  // flushed.
  if (output) s.saw_model_output = true;
  if (s.stall_prompt_count >= kSoftStallLimit) return std::nullopt;
  // Tested again because the heal attempt above works on the same scratch and returned without
  // closing the turn.
  if (before(now, s.last_progress_at, threshold)) return std::nullopt;
  // Prompts are at least one threshold apart: at 600 s, the first comes after 600 s without
  // progress and the next no sooner than 600 s after that.
  if (s.last_stall_prompt_at && before(now, *s.last_stall_prompt_at, threshold))
    return std::nullopt;
  s.last_stall_prompt_at = now;
  if (s.stall_prompt_count < std::numeric_limits<std::uint32_t>::max()) ++s.stall_prompt_count;
  const bool tools = stream_watch::tool_activity(r, s);
  // Without output, the tier depends on whether tools were used. With output, a stop reason or an
  // open tool gives PostOutput, and neither gives MaybeDone. For example, text followed by tools
  // that have all closed, with no stop reason, is MaybeDone.
  StallTier tier = StallTier::PreFirstToken;
  if (!output)
    tier = tools ? StallTier::WorkingTools : StallTier::PreFirstToken;
  else
    tier = (r.pending_stop_reason || !r.open_tool_ids.empty()) ? StallTier::PostOutput
                                                               : StallTier::MaybeDone;
  return StallAction{StallAction::Kind::SoftStall, r.session_id, threshold, output, tools, tier};
}

}  // namespace stream_stall

namespace stream {

// There are two ways to return true: finish_turn() completes the turn, or the code below forces it
// closed. `forced` is written only in the second case and never set to false, so the caller must
// initialise it.
bool silent_heal_stuck_turn(SessionRecord& r, TurnScratch& s, App& app, SteadyTime now,
                            AfterLock& after, bool* forced) {
  if (r.state != TurnState::Streaming || r.pending_plan_request || r.pending_question_request)
    return false;
  // Orphaned tools are pruned first, since a tool still listed as open would count against closing
  // the turn in the checks that follow.
  prune_orphan_open_tools(r, s, now, &app, &after);
  if (finish_turn(r, s, app, after).finished) return true;
  // An open prompt or a running tool can still move the turn on, so it is not forced closed.
  if (const auto phase = TurnPhase::of(r); phase.prompt_open() || phase.tools) return false;
  // Marked done before the flush, so that the last delta goes out as the final one for its
  // message.
  if (s.pending_delta && !s.pending_delta->message_id.empty()) s.pending_delta->done = true;
  flush_stream_delta(r, s, app, after);
  // Has to come before s.reset(), while the scratch still holds the pending assistant content.
  events::commit_pending_assistant(r, s);
  // The turn is over: its journal goes to disk and its lease goes away, so that the next start
  // does not take it for a turn a crashed host left open.
  after.session_id = r.session_id;
  after.force_journal = true;
  after.clear_lease = true;
  // Carried over the reset so that the 25 s spacing of heartbeats also holds across the end of a
  // turn.
  const auto heartbeat = s.last_tool_heartbeat_at;
  s.reset();
  s.last_tool_heartbeat_at = heartbeat;
  r.open_tool_ids.clear();
  r.pending_stop_reason.reset();
  r.prompt_in_flight = false;
  r.state = TurnState::Ready;
  r.streaming_message_id.reset();
  r.turn_id.reset();
  logging::info(stream_watch::kLogTarget, "force-ended stuck streaming turn (journal preserved)",
                {{"session", r.session_id}, {"reason", "ready_eligible_silent_heal"}});
  if (forced) *forced = true;
  return true;
}

}  // namespace stream

namespace watchdog {

std::optional<ToolHeartbeat> collect_tool_heartbeat(SessionRecord& r, TurnScratch& s,
                                                    SteadyTime now) {
  if (r.open_tool_ids.empty()) return std::nullopt;
  if (r.state != TurnState::Streaming && r.state != TurnState::AwaitingPermission &&
      !r.prompt_in_flight)
    return std::nullopt;
  // The oldest tool decides for the whole session: once it has been open for 10,800 s (three
  // hours), beats stop even if newer tools are open.
  if (!s.tool_started_at.empty()) {
    SteadyTime oldest = s.tool_started_at.begin()->second;
    for (const auto& [_, at] : s.tool_started_at) oldest = std::min(oldest, at);
    if (now >= oldest && now - oldest >= kToolHeartbeatAgeLimit) return std::nullopt;
  }
  if (s.last_tool_heartbeat_at) {
    if (now < *s.last_tool_heartbeat_at) return std::nullopt;
    // Ticks are slightly more than 5 s apart, so normally the fifth tick after a beat sends the
    // next one.
    if (now - *s.last_tool_heartbeat_at < kToolHeartbeatInterval) return std::nullopt;
  }
  events::activity_stamp(r, s);
  s.last_tool_heartbeat_at = now;
  ToolHeartbeat beat{.session_id = r.session_id,
                     .tool_call_ids = {r.open_tool_ids.begin(), r.open_tool_ids.end()},
                     .interval_secs = kToolHeartbeatInterval.count()};
  beat.open_count = beat.tool_call_ids.size();
  return beat;
}

// Called after the records have been walked, because it reads the live state from the manager and
// emits events. A heal announces the ready state first and adds the hard-end event only if the
// turn was forced closed.
void apply_stall_action(SendRoad& road, App& app, const stream_stall::StallAction& action) {
  using Kind = stream_stall::StallAction::Kind;
  if (action.kind == Kind::Heal) {
    logging::info(stream_watch::kLogTarget, "stream stall heal succeeded \u2014 turn Ready",
                  {{"session", action.session_id}});
    emit_state_event(app, core::events::kSessionRuntime,
                     short_session_state(action.session_id, "ready"));
    emit_state_event(app, core::events::kSessionState, road.manager().live_state());
    if (action.hard_end)
      app.emitter().emit(core::events::kSessionStreamStallHardEnd,
                         core::records::StreamStallHardEnd{.session_id = action.session_id,
                                                           .stall_seconds = action.threshold_secs});
    return;
  }
  const std::string_view tier = stream_stall::tier_text(action.tier);
  logging::warn(stream_watch::kLogTarget, "stream soft stall \u2014 emitting keep-waiting prompt",
                {{"session", action.session_id},
                 logging::field("stall_seconds", action.threshold_secs),
                 {"tier", std::string(tier)}});
  const std::uint32_t shown = stream_stall::clamp_stall_seconds(action.threshold_secs);
  app.emitter().emit(
      core::events::kSessionStreamStall,
      core::records::StreamStall{
          .session_id = action.session_id,
          .stall_seconds = action.threshold_secs,
          .code = "STREAM_STALL",
          .message = fmt::format(
              "No stream or tool progress for about {}s. End this turn or keep waiting.", shown),
          .tier = std::string(tier),
          .saw_model_output = action.saw_model_output,
          .saw_tool_activity = action.saw_tool_activity});
}

namespace {

// Runs `f(record, scratch)` for the live record, then for every background one, each under its
// owner's lock; the file work the steps left waits until the lock is released.
template <class F>
void for_each_session(SendRoad& road, F&& f) {
  road.manager().for_each_record(
      [&](SessionRecord& r, SessionOwner& o, RecordPlace) { f(r, o.turn); });
}

}  // namespace

void stream_watchdog_tick(SendRoad& road, App& app, std::uint32_t stall_setting) {
  std::vector<ToolHeartbeat> beats;
  SteadyTime now = core::clock().steady_now();
  for_each_session(road, [&](SessionRecord& r, TurnScratch& s) {
    if (auto beat = collect_tool_heartbeat(r, s, now)) beats.push_back(std::move(*beat));
  });
  for (const auto& beat : beats) app.emitter().emit(core::events::kSessionToolHeartbeat, beat);

  const std::uint32_t stall_seconds = stream_stall::clamp_stall_seconds(stall_setting);
  // Read again because sending the heartbeats took time, and stalls are to be measured against the
  // current instant.
  now = core::clock().steady_now();
  std::vector<stream_stall::StallAction> actions;
  std::vector<AfterLock> file_work;
  for_each_session(road, [&](SessionRecord& r, TurnScratch& s) {
    AfterLock after;
    if (auto action = stream_stall::decide(r, s, app, stall_seconds, now, after))
      actions.push_back(std::move(*action));
    // An empty session id means that the decision left no file work for this session.
    if (!after.session_id.empty()) file_work.push_back(std::move(after));
  });
  // Journals and leases are settled before the events go out, so a listener told that a turn is
  // ready does not get ahead of the files.
  for (const auto& after : file_work) after.run();
  for (const auto& action : actions) apply_stall_action(road, app, action);
}

boost::asio::awaitable<void> stream_watchdog_loop(std::shared_ptr<SendRoad> road, App& app) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    stream_watchdog_tick(*road, app, store::load_settings().stream_stall_seconds);
    // Counted from the end of the tick, so ticks do not overlap or pile up after a slow one; the
    // period is 5 s plus the tick's own duration.
    timer.expires_after(kStreamWatchdogTick);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The coroutine receives its own shared pointer to `road`, which keeps it alive for as long as the
// loop runs. `app` is held by reference and must outlive the loop.
void spawn_stream_watchdog(App& app, std::shared_ptr<SendRoad> road) {
  // On the writer's thread, which may block on the files (the settings are read each tick): a
  // tick is one wake-up of one thread, where a worker's timer woke a worker, which handed the
  // tick to the blocking pool and was woken again when it was done.
  core::Runtime::spawn_on(
      app.runtime().writer_io().get_executor(), "stream-watchdog",
      [&app, road = std::move(road)] { return stream_watchdog_loop(road, app); });
}

}  // namespace watchdog

}  // namespace vorrel::session_manager
