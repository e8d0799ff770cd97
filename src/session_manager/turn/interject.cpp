/*
 * Puts a user's message into a turn that is still running. Under the record's lock the turn is
 * checked, its open gates are taken and the reply is split; with the lock released, the gates are
 * cancelled and the text is sent to the agent. The record is then looked up again, because it may
 * have changed or gone during the waits. The message is journaled and told to the page only after
 * the agent has accepted it, or at once for the mock backend. The id made by the split travels
 * along the whole path, so that the message lands between the two halves of the reply.
 */
#include "session_manager/turn/interject.hpp"
#include "core/results/session.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "acp_client/extensions.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/rpc.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/records/session_journal.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/message_text.hpp"
#include "session_manager/turn/prepare.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager {
namespace {

using Json = nlohmann::json;

struct Found {
  InterjectTarget target;
  // Moved out of the record, which no longer holds them; cancel_gates answers the requests from
  // here.
  std::optional<std::uint64_t> plan_gate, question_gate;
  // The questions and plan reviews asked before the gate's, earliest first: the agent waits for
  // an answer to each of them too.
  std::vector<std::uint64_t> earlier_questions, earlier_plans;
  // Empty when the reply was not split, that is, when a non-mock target lacks its agent or agent
  // session id.
  std::optional<std::string> continuation_id;  // the message the reply goes on in
};

// Returns the waiting ids other than the gate's, oldest first: with 4, 7 and 9 waiting and 9 as
// the gate, the result is 4 and 7. The waiting list is emptied in either case; without a gate the
// result is empty.
template <class Waiting>
std::vector<std::uint64_t> taken_before(Waiting& waiting,
                                        const std::optional<std::uint64_t>& gate) {
  std::vector<std::uint64_t> ids;
  if (gate)
    for (const auto& request : waiting.oldest_first())
      if (request.rpc_id != *gate) ids.push_back(request.rpc_id);
  waiting.clear();
  return ids;
}

bool mock_target(const InterjectTarget& t) {
  return t.backend == kMockBackend || mock_backend_enabled();
}

// Finds the session, checks its turn and takes its open plan and question gates. When the
// interjection will go out, the reply is split now, before the agent sees the interjection:
// whatever the agent streams from here on belongs after it.
std::expected<Found, std::string> take_target(App& app, SendRoad& road,
                                              const std::optional<std::string>& session_id) {
  std::string id;
  if (session_id) {
    id = *session_id;
  } else if (auto live = road.manager().live_session_ids().session_id) {
    id = *live;
  } else {
    return std::unexpected(std::string("no active session"));
  }
  // Filled inside the callback with a target or a refusal; it stays empty only when the callback
  // did not run, and the `held` check below returns before it would be read.
  std::optional<std::expected<Found, std::string>> out;
  AfterLock after;
  const bool held = road.with_session(id, [&](SessionRecord& r, SessionOwner& owner) {
    auto target = interject_target(r);
    if (!target) {
      out = std::unexpected(target.error());
      return;
    }
    // The exchange empties the record's gates in the same locked step that reads them, so no
    // second caller can take the same request.
    Found f{std::move(*target), std::exchange(r.pending_plan_request, std::nullopt),
            std::exchange(r.pending_question_request, std::nullopt)};
    f.earlier_questions = taken_before(owner.gates.waiting_questions, f.question_gate);
    f.earlier_plans = taken_before(owner.gates.waiting_plans, f.plan_gate);
    // Same condition as the one for sending in `interject`. A reply that gets no interjection
    // stays in one piece.
    if (mock_target(f.target) || (f.target.agent && f.target.agent_session_id))
      f.continuation_id = split_reply(r, owner.turn, app, after);
    out = std::move(f);
  });
  // Tells what the split queued, now that the record's lock is released and before any early
  // return.
  after.tell();
  if (!held) {
    if (!session_id) return std::unexpected(std::string("no active session"));
    return std::unexpected(fmt::format("interjection: chat {} is not active", id));
  }
  return std::move(*out);
}

// The interjection goes before the reply that continues after it, when that is in the journal
// already; else at the end.
void journal_interjection(const std::string& session_id, const store::ChatMessageStored& message,
                          const std::optional<std::string>& post_stream_id,
                          std::string_view failure_text) {
  // A failed rewrite is only logged: by this point the message has gone out and can't be taken
  // back.
  auto written =
      store::journal_book::rewrite(session_id, [&](std::vector<store::ChatMessageStored>& list) {
        auto at = list.end();
        if (post_stream_id)
          at = std::find_if(list.begin(), list.end(), [&](const store::ChatMessageStored& m) {
            return m.id == *post_stream_id;
          });
        // An id that isn't in the journal leaves `at` at the end, so the insert is then an append.
        // With rows u1, a1, a2 and the continuation a2, the result is u1, a1, message, a2.
        list.insert(at, message);
      });
  if (!written) logging::error(kJournalLogTarget, std::string(failure_text) + written.error());
}

// Ends each taken request so that the agent stops waiting on it: questions with no answer, plans
// with "cancelled", the earlier ones first and the gate's last. A failed reply is logged and the
// loop goes on, since the other requests still need theirs. `found` is held by reference across
// the waits, so the caller must keep it alive until this finishes.
boost::asio::awaitable<void> cancel_gates(App& app, const Found& found) {
  const auto& t = found.target;
  if (found.question_gate) {
    auto questions = found.earlier_questions;
    questions.push_back(*found.question_gate);
    for (const auto rpc_id : questions) {
      auto reply = acp_client::reply_ask_user_question(t.agent, Json(rpc_id), std::nullopt);
      auto answered = co_await std::move(reply);
      if (!answered)
        logging::warn(kTurnLogTarget,
                      fmt::format("interject: auto-cancel ask_user id={} failed: {}", rpc_id,
                                  answered.error()));
    }
    // Told once after all the questions, even if some replies failed.
    app.emitter().emit(
        core::events::kSessionAskUserCleared,
        core::records::AskUserCleared{.session_id = t.session_id, .reason = "interject"});
  }
  if (found.plan_gate) {
    auto plans = found.earlier_plans;
    plans.push_back(*found.plan_gate);
    for (const auto rpc_id : plans) {
      auto reply =
          acp_client::reply_exit_plan_mode(t.agent, Json(rpc_id), "cancelled", std::nullopt);
      auto answered = co_await std::move(reply);
      if (!answered)
        logging::warn(kTurnLogTarget, fmt::format("interject: auto-cancel plan id={} failed: {}",
                                                  rpc_id, answered.error()));
    }
  }
}

store::ChatMessageStored interjection_message(
    std::string content, std::optional<std::vector<store::MessageAttachmentStored>> attachments) {
  store::ChatMessageStored m;
  m.id = turn::new_id();
  m.role = std::string(store::kRoleUser);
  m.content = std::move(content);
  // This time also becomes the chat's updated_at in note_interjection, so the two agree.
  m.created_at = core::clock().now();
  m.attachments = std::move(attachments);
  m.marker = std::string(store::kMarkerInterjection);
  return m;
}

}  // namespace

bool has_running_turn(const SessionRecord& r) {
  return TurnPhase::of(r).running();
}

// Copies what the later steps need, so that the result can be used after the record's lock is
// released. The agent handle and the agent session id may be empty here; `interject` checks them.
std::expected<InterjectTarget, std::string> interject_target(const SessionRecord& r) {
  if (!has_running_turn(r))
    return std::unexpected(std::string("interjection requires a streaming turn"));
  if (!r.turn_id) return std::unexpected(std::string("interjection requires an active turn"));
  return InterjectTarget{r.backend, r.session_id, *r.turn_id, r.meta.agent_session_id, r.agent};
}

// Picks the text for the chat, which may differ from what the agent gets. A display text wins
// unless it is blank: with "fix it" as the text and only spaces as the display text, "fix it" is
// shown. Trailing mentions are split off only when there are attachments to match them with.
std::string interjection_display_text(
    std::string_view trimmed_text, const std::optional<std::string>& display_text,
    const std::optional<std::vector<store::MessageAttachmentStored>>& attachments) {
  std::string shown(trimmed_text);
  if (display_text) {
    auto uniform = process::normalize_line_ends(*display_text);
    if (!core::text::trim(uniform).empty()) shown = std::move(uniform);
  }
  if (attachments && !attachments->empty())
    shown = process::split_trailing_mentions(shown, *attachments);
  return shown;
}

// Closes the reply so far under its old message id and opens a new one for what follows. The
// caller holds the record's lock. Returns the new id, which marks where the interjection belongs.
std::string split_reply(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  // What the page was shown under the old message id, then the reply so far into the journal.
  stream::flush_stream_delta(record, scratch, app, after);
  events::commit_pending_assistant(record, scratch);
  record.streaming_message_id = turn::new_id();
  // The text so far is already committed under the old id; left in the scratch, it would turn up
  // again under the new one.
  scratch.clear_reply();
  scratch.keep_message_id = true;
  return *record.streaming_message_id;
}

// Books the interjection on the record and returns the id of the message being streamed, if there
// is one. Only a session mismatch is an error. A turn that has ended or been replaced gets a
// warning, because the agent has the message by now and the chat must still show it.
std::expected<std::optional<std::string>, std::string> note_interjection(
    SessionRecord& record, const store::ChatMessageStored& message, std::string_view session_id,
    std::string_view turn_id) {
  if (record.session_id != session_id)
    return std::unexpected(fmt::format("interjection: session mismatch (have {}, want {})",
                                       record.session_id, session_id));
  if (!(record.turn_id && *record.turn_id == turn_id && has_running_turn(record)))
    logging::warn(kTurnLogTarget,
                  fmt::format("interjection: turn no longer active (app={} turn={}); journal "
                              "best-effort after ACP ok",
                              session_id, turn_id));
  record.meta.updated_at = message.created_at;
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  if (!store::index_book::patch_deferred(record.session_id, touch))
    logging::warn(kJournalLogTarget,
                  "interjection meta update failed: session not found in the index");
  return record.streaming_message_id;
}

// Tries the underscored method name first and the plain one only if the agent doesn't know the
// first. The parameters are taken by value, so the coroutine owns them across its waits.
boost::asio::awaitable<std::expected<void, std::string>> send_interjection(
    AgentHandle agent, std::string agent_session_id, std::string text) {
  const Json params{{"sessionId", agent_session_id}, {"text", std::string(core::text::trim(text))}};
  auto first =
      acp_client::request_with_timeout(agent, "_zentari/interject", params, kInterjectTimeoutSecs);
  auto reply = co_await std::move(first);
  if (reply) {
    logging::info(kTurnLogTarget, "acp _zentari/interject ok session=" + agent_session_id);
    co_return std::expected<void, std::string>{};
  }
  // Any other error ends the attempt. After a timeout, for one, the agent may already have the
  // text, and a second call could deliver it twice.
  if (!acp_client::is_method_not_found(reply.error()))
    co_return std::unexpected("interject: " + reply.error());
  logging::warn(kTurnLogTarget, fmt::format("acp _zentari/interject not found ({}); trying "
                                            "zentari/interject",
                                            reply.error()));
  auto second =
      acp_client::request_with_timeout(agent, "zentari/interject", params, kInterjectTimeoutSecs);
  auto fallback = co_await std::move(second);
  if (!fallback) co_return std::unexpected("interject: " + fallback.error());
  logging::info(kTurnLogTarget, "acp zentari/interject ok session=" + agent_session_id);
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<StateResult> interject(App& app, SendRoad& road, InterjectRequest request) {
  // Trimmed before the check, so a message of only spaces or line breaks is refused before any
  // gate is touched.
  const std::string text(core::text::trim(request.text));
  if (text.empty()) co_return std::unexpected(std::string("empty interjection"));
  if (request.session_id) {
    if (auto ok = store::check_session_id(*request.session_id); !ok)
      co_return std::unexpected(ok.error());
  }
  std::optional<std::vector<store::MessageAttachmentStored>> attachments;
  // An empty list is treated as no attachments at all.
  if (request.attachments && !request.attachments->empty()) attachments = request.attachments;
  const std::string shown = interjection_display_text(text, request.display_text, attachments);

  auto found = take_target(app, road, request.session_id);
  if (!found) co_return std::unexpected(found.error());
  // Refers into `found`, which must therefore stay alive and unmoved to the end of the coroutine.
  const InterjectTarget& t = found->target;

  if (!mock_target(t)) {
    if (!t.agent) co_return std::unexpected(std::string("ACP client missing"));
    // Comes before the send because the agent is waiting for these answers. It also comes before
    // the session id check: the gates have already left the record, so they are answered even when
    // the interjection can't go out.
    co_await cancel_gates(app, *found);
    if (!t.agent_session_id)
      co_return std::unexpected(
          std::string("interjection: chat has no agent session id (reconnect)"));
    logging::info(kTurnLogTarget, fmt::format("interject: app_session={} agent_session={} turn={}",
                                              t.session_id, *t.agent_session_id, t.turn_id));
    auto sending = send_interjection(t.agent, *t.agent_session_id, text);
    auto sent = co_await std::move(sending);
    // On failure the message is neither journaled nor told; the caller gets the agent's error.
    if (!sent) {
      logging::warn(kTurnLogTarget, fmt::format("interject: ACP failed app={} agent={}: {}",
                                                t.session_id, *t.agent_session_id, sent.error()));
      co_return std::unexpected(sent.error());
    }
  }

  // Built from the display text, not from the text sent to the agent.
  const auto message = interjection_message(shown, std::move(attachments));
  std::optional<std::expected<std::optional<std::string>, std::string>> noted;
  core::records::SessionStatePayload payload;
  // The note and the returned state are taken under one lock, so they describe the same moment.
  // `noted` is set whenever `held` is true.
  const bool held = road.with_session(t.session_id, [&](SessionRecord& r, TurnScratch&) {
    noted = note_interjection(r, message, t.session_id, t.turn_id);
    payload = session_state(r);
  });
  if (held) {
    if (!*noted) co_return std::unexpected(noted->error());
    // A turn that ended meanwhile has put its continuation in the journal already.
    const auto post_stream_id = found->continuation_id ? found->continuation_id : **noted;
    // Written before the event, so a page that reloads on hearing it finds the message in the
    // journal.
    journal_interjection(t.session_id, message, post_stream_id,
                         "interjection journal append failed: ");
    app.emitter().emit_with_mirror(
        core::events::kSessionInterjection,
        core::records::Interjection{.session_id = t.session_id,
                                    .message = records::chat_message_record(message),
                                    .post_stream_message_id = post_stream_id});
    co_return payload;
  }

  // The record could no longer be reached after the send, so neither its times nor the index are
  // updated here. The message is still journaled before its continuation, and the caller gets the
  // manager's live state instead of this chat's.
  logging::warn(kTurnLogTarget, fmt::format("interject: chat {} left live/background after ACP "
                                            "ok; journal-only",
                                            t.session_id));
  journal_interjection(t.session_id, message, found->continuation_id,
                       "interjection journal-only append failed: ");
  app.emitter().emit(core::events::kSessionInterjection,
                     core::records::Interjection{.session_id = t.session_id,
                                                 .message = records::chat_message_record(message)});
  co_return road.manager().live_state();
}

}  // namespace vorrel::session_manager
