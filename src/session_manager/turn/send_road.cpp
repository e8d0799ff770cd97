#include "session_manager/turn/send_road.hpp"
#include "core/results/session.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/prompt.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/records/session_journal.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/image_notice.hpp"
#include "session_manager/turn/prepare.hpp"
#include "session_manager/turn/prompt_task.hpp"
#include "settings/file.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager {

namespace asio = boost::asio;

SendRoad::SendRoad(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager)) {}

SendRoad::Reconcile SendRoad::reconcile() const {
  return reconcile_ ? reconcile_ : manager_->services()->reconcile;
}

ImageServices SendRoad::image_services() const {
  if (!image_) {
    if (auto services = manager_->services(); services->image) return *services->image;
  }
  return image_.value_or(ImageServices{});
}
SendRoad::~SendRoad() = default;

std::shared_ptr<SendRoad> SendRoad::create(std::shared_ptr<SessionManager> manager) {
  return std::shared_ptr<SendRoad>(new SendRoad(std::move(manager)));
}

bool SendRoad::with_session(const std::string& sid,
                            const std::function<void(SessionRecord&, SessionOwner&)>& f) {
  return manager_->with_record(sid, f);
}

namespace {

using MaybeState = std::optional<core::records::SessionStatePayload>;

// The session's state where its record is: the live slot's, else the background's.
std::pair<MaybeState, MaybeState> live_or_background_state(SessionManager& manager,
                                                           const std::string& sid) {
  auto live = manager.with_live([&](SessionRecord* l) -> MaybeState {
    if (l && l->session_id == sid) return session_state(*l);
    return std::nullopt;
  });
  if (live) return {std::move(live), std::nullopt};
  auto bg = manager.with_background(sid, [](SessionRecord* r) -> MaybeState {
    if (r) return session_state(*r);
    return std::nullopt;
  });
  return {std::nullopt, std::move(bg)};
}

}  // namespace

core::records::SessionStatePayload SendRoad::session_state_of(const std::string& sid) {
  auto [live, bg] = live_or_background_state(*manager_, sid);
  if (live) return *live;
  if (bg) return *bg;
  return manager_->live_state();
}

nlohmann::ordered_json SendRoad::state_of(const std::string& sid) {
  return core::records::to_json(session_state_of(sid));
}

void SendRoad::emit_state_or_runtime(App& app, const std::string& sid) {
  auto [live, bg] = live_or_background_state(*manager_, sid);
  if (live) emit_state_event(app, core::events::kSessionState, *live);
  if (bg) emit_state_event(app, core::events::kSessionRuntime, *bg);
}

void SendRoad::abandon_prepared_turn(const std::string& sid) {
  with_session(sid, [](SessionRecord& r, TurnScratch& s) {
    r.prompt_in_flight = false;
    r.streaming_message_id.reset();
    r.turn_id.reset();
    s.keep_message_id = false;
    if (r.state == TurnState::Streaming) r.state = TurnState::Ready;
  });
}

bool SendRoad::has_agent_anywhere(const std::string& sid) {
  bool found = false;
  with_session(sid, [&](SessionRecord& r, TurnScratch&) { found = agent_alive(r.agent); });
  if (found) return true;
  return manager_->with_parked([&](ParkedAgents& p) {
    auto it = p.entries.find(sid);
    return it != p.entries.end() && agent_alive(it->second.agent);
  });
}

asio::awaitable<SendRoad::TurnLockGuard> SendRoad::lock_turn(App&, const std::string& sid) {
  auto lock = manager_->session_turn_lock(sid);
  co_return std::make_shared<AsyncLock::Guard>(co_await lock->lock());
}

asio::awaitable<std::optional<std::shared_ptr<void>>> SendRoad::lock_connect() {
  if (connect_lock_) co_return co_await connect_lock_(kConnectLockDeadline);
  auto guard = co_await process::lock_connect_with_timeout(*manager_, kConnectLockDeadline);
  if (!guard) co_return std::nullopt;
  co_return std::make_shared<AsyncLock::Guard>(std::move(*guard));
}

asio::awaitable<std::expected<void, SendRoad::ConnectFailure>> SendRoad::connect_first(
    App& app, std::optional<std::string> session_id) {
  if (connect_) {
    if (!session_id) co_return std::expected<void, ConnectFailure>{};
    auto connected = co_await connect_(app, *session_id);
    if (!connected) co_return std::unexpected(ConnectFailure{connected.error(), session_id});
    co_return std::expected<void, ConnectFailure>{};
  }
  // A named request, not a temporary inside the awaited call (g++ 12 destroys such temporaries
  // of a coroutine twice).
  connect::ConnectRequest request;
  request.session_id = session_id;
  request.for_send = true;
  auto connected = co_await connect_session_state(app, *manager_, std::move(request));
  if (!connected) co_return std::unexpected(ConnectFailure{connected.error(), session_id});
  // A connect that failed answers the session's state with its coded error: the send answers
  // that cause ("CLI_NOT_FOUND: …"), not what the turn would have hit next.
  const auto& state = *connected;
  if (state.state == "disconnected" && state.last_error) {
    // Without a name, the chat is the one the connect made (its state answers for it).
    if (!session_id) session_id = state.session_id;
    co_return std::unexpected(
        ConnectFailure{state.last_error->code + ": " + state.last_error->message, session_id});
  }
  co_return std::expected<void, ConnectFailure>{};
}

namespace {

constexpr std::chrono::milliseconds kHeldTurnPoll{50};
// Longer than a hold lasts: an open tool call is given up 90 s after it started.
constexpr std::chrono::seconds kHeldTurnWait{150};

// The chat's turn is answered but still held open (a tool call the agent left running, a gate): a
// message sent meanwhile waits for that turn's end, as a message queued during any turn does,
// instead of being refused. The hold ends when the call finishes or is given up, or at a stop.
asio::awaitable<void> wait_for_held_turn(SendRoad& road, const std::string& sid) {
  std::optional<asio::steady_timer> timer;
  const auto deadline = std::chrono::steady_clock::now() + kHeldTurnWait;
  for (;;) {
    bool held = false;
    road.with_session(sid, [&](SessionRecord& r, TurnScratch&) { held = TurnPhase::of(r).held(); });
    if (!held || std::chrono::steady_clock::now() >= deadline) co_return;
    if (!timer) {
      logging::info(kTurnLogTarget, "send waits for the end of the answered turn",
                    {{"session", sid}});
      timer.emplace(co_await asio::this_coro::executor);
    }
    timer->expires_after(kHeldTurnPoll);
    co_await timer->async_wait(asio::use_awaitable);
  }
}

// What a send asks: the agent's prompt and the text the chat shows (its trailing mentions of the
// attached files split off); nothing for an empty message.
std::optional<process::SendTexts> texts_of(const SendRequest& request) {
  auto texts = process::prepare_send_texts(request.text, request.display_text);
  if (texts.prompt_text.empty() && texts.chat_refs.empty()) return std::nullopt;
  if (request.attachments && !request.attachments->empty())
    texts.display_text = process::split_trailing_mentions(texts.display_text, *request.attachments);
  return texts;
}

// The id of the journal's last message when it is this unanswered user message: one that a
// failed send kept (a queued message is sent again once the chat is connected), with nothing
// after it but the failures of its sends.
std::optional<std::string> kept_message_id(
    const std::string& sid, const std::string& display_text,
    const std::optional<std::vector<store::MessageAttachmentStored>>& attachments) {
  auto last = store::journal_book::range(sid, {.last = 2}, true);
  if (!last) return std::nullopt;
  while (!last->empty() && process::send_failure_row(last->back())) last->pop_back();
  if (last->empty()) return std::nullopt;
  const auto& m = last->back();
  const auto listed = [](const auto& list) {
    return list.value_or(std::vector<store::MessageAttachmentStored>{});
  };
  if (m.role != "user" || m.content != display_text || listed(m.attachments) != listed(attachments))
    return std::nullopt;
  return m.id;
}

// Why a chat's agent is restarted when it went on with a prompt the user stopped.
constexpr std::string_view kStopUnansweredReason = "stop_unanswered";

// The chat's agent, wherever it waits (the chat's record or its parked entry), with the agent
// session the chat's prompts go to.
struct ChatAgent {
  AgentHandle agent;
  std::string agent_session_id;
};
std::optional<ChatAgent> chat_agent(SendRoad& road, const std::string& sid) {
  ChatAgent found;
  std::optional<std::string> agent_session;
  road.with_session(sid, [&](SessionRecord& r, TurnScratch&) {
    found.agent = r.agent;
    agent_session = r.meta.agent_session_id;
  });
  if (!found.agent)
    road.manager().with_parked([&](ParkedAgents& p) {
      if (const auto it = p.entries.find(sid); it != p.entries.end()) {
        found.agent = it->second.agent;
        agent_session = it->second.agent_session_id;
      }
    });
  if (!found.agent) return std::nullopt;
  if (!agent_session) agent_session = found.agent->current_session_id();
  if (!agent_session) return std::nullopt;
  found.agent_session_id = std::move(*agent_session);
  return found;
}

// Tells the chat, at the top of the reply to the message that found it so, that its agent was
// restarted: the card is shown at once and kept in the journal.
void announce_restart(App& app, const std::string& sid, bool chinese) {
  const std::string tool_id = "host-restart-" + turn::new_id();
  const std::string title = chinese ? "已重启智能体" : "Agent restarted";
  const std::string detail =
      chinese
          ? "智能体在停止后仍在继续上一条回复，且没有回应停止，因此在发送这条消息前已为此对话重启。"
          : "The agent went on with the reply you stopped and did not answer the stop, so it "
            "was restarted for this chat before this message went out.";
  app.emitter().emit_with_mirror(
      core::events::kSessionTool,
      events::host_tool_card(sid, tool_id, title, "restart", "completed", detail));
  store::ChatMessageStored card;
  card.id = "tool-" + tool_id;
  card.role = "tool";
  card.content = fmt::format("tool_step|completed|restart|{}\n{}", title, detail);
  card.marker = "tool_step";
  card.created_at = core::clock().now();
  if (auto written = store::journal_book::upsert(sid, card, store::Durability::Soon); !written)
    logging::warn(kTurnLogTarget, "restart notice not journaled: " + written.error(),
                  {{"session", sid}});
}

}  // namespace

asio::awaitable<std::expected<bool, SendRoad::ConnectFailure>> SendRoad::restart_if_deaf_to_stop(
    App& app, const std::string& sid) {
  const auto stopped = chat_agent(*this, sid);
  if (!stopped) co_return false;
  auto waiting = acp_client::await_stopped_answer(stopped->agent, stopped->agent_session_id);
  if (const bool answered = co_await std::move(waiting); answered) co_return false;
  // Nothing it still sends for the stopped prompt can be told for sure from what it would send
  // for this one, and an agent that works through prompts one at a time would not begin this one
  // before it: the chat is served by a fresh process. Under the turn lock, so that of two sends
  // that both found it so, the later one does not retire the process the earlier one connected.
  {
    auto guard = co_await lock_turn(app, sid);
    const auto now = chat_agent(*this, sid);
    if (now && now->agent == stopped->agent) {
      logging::warn(kTurnLogTarget,
                    "the agent goes on with the stopped prompt past the bound: its process is "
                    "restarted",
                    {{"session", sid}});
      manager_->mark_for_soft_respawn(sid, std::string(kStopUnansweredReason));
      auto restarting = manager_->apply_pending_soft_respawn(app, sid);
      co_await std::move(restarting);
    }
  }
  auto connecting = connect_first(app, sid);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return true;
}

void SendRoad::keep_unsent_message(App& app, const std::string& sid, const SendRequest& request) {
  const auto texts = texts_of(request);
  if (!texts) return;
  const auto rows = store::load_sessions_index();
  if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == sid; }))
    return;  // a chat that is gone has no journal to keep it in
  store::ChatMessageStored user;
  user.id = turn::new_id();
  user.role = "user";
  user.content = texts->display_text;
  if (request.attachments && !request.attachments->empty()) user.attachments = request.attachments;
  user.created_at = core::clock().now();
  if (auto written = store::journal_book::upsert(sid, user, store::Durability::Soon); !written) {
    logging::warn(kTurnLogTarget, "unsent message not kept: " + written.error(),
                  {{"session", sid}});
    return;
  }
  app.emitter().emit_with_mirror(
      core::events::kSessionUserMessage,
      core::records::UserMessage{.session_id = sid, .message = records::chat_message_record(user)});
  app.emitter().emit(core::events::kSessionIndexChanged,
                     core::records::IndexChanged{.reason = "message_kept", .session_id = sid});
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> SendRoad::send_connected(
    App& app, SendRequest request) {
  co_return state_json(co_await send_connected_state(app, std::move(request)));
}

asio::awaitable<StateResult> SendRoad::send_connected_state(App& app, SendRequest request) {
  // A named session without an agent anywhere is connected first; without a name, the live
  // session is meant, and a new chat is connected when none is live.
  std::optional<std::string> target = request.session_id;
  if (!target) target = manager_->live_session_ids().session_id;
  // A restart asked for while the chat was not live (its options changed) happens now, so that
  // the turn reaches an agent started with them.
  if (target && manager_->pending_soft_respawn(*target)) {
    auto respawning = manager_->apply_pending_soft_respawn(app, *target);
    co_await std::move(respawning);
  }
  target = request.session_id;
  bool needs_connect = false;
  if (target) {
    // A chat whose last turn failed is disconnected though its agent may live on: a turn
    // starts only from a connected chat, so it is connected again first.
    bool disconnected = false;
    with_session(*target, [&](SessionRecord& r, TurnScratch&) {
      disconnected = r.state == TurnState::Disconnected;
    });
    needs_connect = disconnected || !has_agent_anywhere(*target);
  } else {
    // A live record whose agent is gone (a failed connect) is connected again, by its id.
    auto live =
        manager_->with_live([](SessionRecord* l) -> std::optional<std::pair<std::string, bool>> {
          if (!l) return std::nullopt;
          return std::pair{l->session_id, agent_alive(l->agent)};
        });
    needs_connect = !live || !live->second;
    if (live) target = live->first;
  }
  if (needs_connect) {
    auto connecting = connect_first(app, target);
    auto connected = co_await std::move(connecting);
    if (!connected) {
      // The turn fails, the message stays: the user may reconnect and go on from it.
      if (const auto& sid = connected.error().session_id) {
        keep_unsent_message(app, *sid, request);
        process::record_send_failure(app, *sid, connected.error().error);
      }
      co_return std::unexpected(connected.error().error);
    }
  }
  auto sending = send_message_state(app, std::move(request));
  co_return co_await std::move(sending);
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> SendRoad::send_message(
    App& app, SendRequest request) {
  co_return state_json(co_await send_message_state(app, std::move(request)));
}

asio::awaitable<StateResult> SendRoad::send_message_state(App& app, SendRequest request) {
  const auto sent = texts_of(request);
  if (!sent) co_return std::unexpected(std::string("empty message"));
  const auto& texts = *sent;
  bool restarted = false;
  if (const auto target =
          request.session_id ? request.session_id : manager_->live_session_ids().session_id) {
    auto held = wait_for_held_turn(*this, *target);
    co_await std::move(held);
    // A rewind holds the chat's turn lock until its cut: waited for before the connect lock.
    auto after_rewind = co_await lock_turn(app, *target);
    after_rewind.reset();
    auto settling = restart_if_deaf_to_stop(app, *target);
    auto settled = co_await std::move(settling);
    if (!settled) {
      // The turn fails, the message stays: the user may reconnect and go on from it.
      if (const auto& sid = settled.error().session_id) {
        keep_unsent_message(app, *sid, request);
        process::record_send_failure(app, *sid, settled.error().error);
      }
      co_return std::unexpected(settled.error().error);
    }
    restarted = *settled;
  }

  auto connect_guard = co_await lock_connect();
  if (!connect_guard) co_return std::unexpected(std::string("CONNECT_FAILED: connect lock busy"));

  if (request.session_id) {
    auto promoted = co_await promote(app, *request.session_id);
    if (!promoted) co_return std::unexpected(promoted.error());
  }
  std::string sid;
  if (request.session_id) {
    sid = *request.session_id;
  } else {
    auto live = manager_->live_session_ids().session_id;
    if (!live) co_return std::unexpected(std::string("no active session"));
    sid = *live;
  }

  turn::TurnRequest turn_request{request.session_id, texts.prompt_text, texts.chat_refs,
                                 texts.display_text, request.attachments};
  auto turn_guard = co_await lock_turn(app, sid);
  // Looked at under the turn lock: a turn that was running meanwhile has answered its message.
  turn_request.kept_message_id = kept_message_id(sid, texts.display_text, request.attachments);
  turn_request.message_id = request.message_id;
  std::optional<std::expected<turn::PreparedTurn, std::string>> prepared;
  AfterLock after;
  with_session(sid, [&](SessionRecord& r, TurnScratch& s) {
    prepared = turn::prepare_turn(turn_request, r, s, after);
  });
  turn_guard.reset();
  after.run();
  if (!prepared) co_return std::unexpected(no_agent_text(sid));
  if (!*prepared) {
    emit_state_or_runtime(app, sid);
    co_return std::unexpected(prepared->error());
  }
  connect_guard.reset();
  turn::PreparedTurn turn = std::move(**prepared);

  const std::string locale = store::load_settings().locale;
  const bool chinese = locale.size() >= 2 && locale.starts_with("zh");
  emit_state_or_runtime(app, turn.session_id);
  app.emitter().emit_with_mirror(
      core::events::kSessionUserMessage,
      core::records::UserMessage{.session_id = turn.session_id,
                                 .message = records::chat_message_record(turn.user_message),
                                 .stream_message_id = turn.stream_message_id});
  if (restarted) announce_restart(app, turn.session_id, chinese);
  std::string final_text = co_await run_image_prepass(*this, app, turn, chinese);
  emit_state_or_runtime(app, turn.session_id);

  bool still_active = false;
  with_session(sid, [&](SessionRecord& r, TurnScratch&) {
    still_active = r.prompt_in_flight && r.turn_id == turn.turn_id &&
                   r.streaming_message_id == turn.stream_message_id;
  });
  if (!still_active) {
    logging::info(kTurnLogTarget,
                  "send_message: turn no longer active after prepare; skip prompt_for",
                  {{"session", sid}, {"turn", turn.turn_id}, {"message", turn.stream_message_id}});
    // The prompt never reached the agent: the journal must not show it as sent. A message kept
    // before this send stays kept.
    const std::string user_id = turn.user_message.id;
    if (turn_request.kept_message_id == user_id) {
      logging::info(kTurnLogTarget, "unsent prompt stays kept in the journal", {{"session", sid}});
    } else if (auto dropped = store::journal_book::rewrite(
                   sid,
                   [&](std::vector<store::ChatMessageStored>& messages) {
                     std::erase_if(messages, [&](const auto& m) { return m.id == user_id; });
                   });
               !dropped)
      logging::warn(kTurnLogTarget, "unsent prompt left in the journal: " + dropped.error(),
                    {{"session", sid}});
    emit_state_or_runtime(app, sid);
    co_return std::unexpected(
        fmt::format("TURN_CANCELLED: turn {} no longer active after prepare; prompt not dispatched",
                    turn.turn_id));
  }

  if (turn.backend == kMockBackend || mock_backend_enabled()) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    with_session(sid, [&](SessionRecord& r, TurnScratch&) { r.mock_cancel = cancel; });
    MockTurnJob job{sid, std::move(final_text), turn.stream_message_id, std::move(cancel)};
    app.runtime().spawn("session-mock-turn", [road = shared_from_this(), &app, job]() mutable {
      return run_mock_turn(road, app, std::move(job));
    });
    co_return session_state_of(sid);
  }
  if (!turn.agent) {
    abandon_prepared_turn(sid);
    AfterLock cleanup{.session_id = sid, .clear_lease = true};
    cleanup.run();
    emit_state_or_runtime(app, sid);
    co_return std::unexpected(std::string("ACP client missing"));
  }
  PromptJob job{sid, turn.turn_id, turn.agent_session_id, turn.agent, std::move(final_text)};
  app.runtime().spawn("session-prompt", [road = shared_from_this(), &app, job]() mutable {
    return run_prompt_task(road, app, std::move(job));
  });
  co_return session_state_of(sid);
}

}  // namespace vorrel::session_manager
