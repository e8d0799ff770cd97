/*
 * Cuts a chat's journal back to an earlier prompt and asks the connected agent to rewind to match.
 * Both entry points take the chat's turn lock, check that no turn runs, copy the agent's handle
 * out of the live record, ask the agent, and then rewrite the journal under that same lock. They
 * differ in what an agent failure means: `rewind_to_prompt_index` cuts anyway and reports the
 * failure beside the result, while `rewind_drop_last_user_turn` leaves the journal as it was and
 * returns an error.
 */
#include "session_manager/turn/rewind.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "acp_client/extensions.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/scratch.hpp"
#include "store/journal_book.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index_patch.hpp"

namespace vorrel::session_manager {
namespace {

using Json = nlohmann::json;

// Interjections carry the user role too but get no index. For user, interjection, assistant, user
// the count is 2, and the last message is prompt 1.
bool is_user_prompt(const store::ChatMessageStored& m) {
  return m.role == store::kRoleUser && m.marker != store::kMarkerInterjection;
}

// The session's agent as the rewind needs it, copied under its owner's lock.
struct LiveAgent {
  // Tells a chat that is not live from a live one without an agent; in both cases `agent` is
  // empty.
  bool live = false;
  std::string backend;
  AgentHandle agent;
  std::optional<std::string> agent_session_id;
};

// Either condition is enough. Callers then skip the agent request and go straight to the journal
// cut.
bool mock_session(const std::string& backend) {
  return backend == kMockBackend || mock_backend_enabled();
}

// The agent's rewind within 8 s: the reply, or its error, or nothing on time-out.
boost::asio::awaitable<std::optional<std::expected<Json, std::string>>> agent_rewind(
    AgentHandle agent, std::string agent_session_id, std::uint32_t target, bool restore_files) {
  auto request = acp_client::rewind_execute(std::move(agent), std::move(agent_session_id), target,
                                            restore_files);
  auto bounded = within(std::move(request), kAgentRewindLimit);
  co_return co_await std::move(bounded);
}

// The id is compared under the lock because the live slot may hold another chat by the time the
// rewind gets here.
void stamp_live_updated_at(SessionManager& manager, const std::string& session_id) {
  const auto now = core::clock().now();
  manager.with_live([&](SessionRecord* live) {
    if (live && live->session_id == session_id) live->meta.updated_at = now;
  });
}

std::expected<bool, std::string> touch_row(const std::string& session_id) {
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  return store::patch_session_meta(session_id, touch);
}

// The chat's turn lock, held from the rewind's check that no turn runs to its rewrite: a message
// sent meanwhile waits for it, as a message sent during a turn does, and goes out after the cut.
boost::asio::awaitable<AsyncLock::Guard> hold_chat(SessionManager& manager,
                                                   const std::string& session_id) {
  auto lock = manager.session_turn_lock(session_id);
  co_return co_await lock->lock();
}

}  // namespace

std::size_t count_user_prompts(const std::vector<store::ChatMessageStored>& messages) {
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), is_user_prompt));
}

std::vector<store::ChatMessageStored> without_last_user_turn(
    std::vector<store::ChatMessageStored> messages) {
  auto last = std::find_if(messages.rbegin(), messages.rend(), is_user_prompt);
  // The base of a reverse iterator lies one past its element, so the step by one makes the erase
  // start at the prompt itself. With prompts at positions 0 and 2 of four messages, positions 2
  // and 3 go, and interjections after the last prompt go with it.
  if (last != messages.rend()) messages.erase(std::next(last).base(), messages.end());
  return messages;
}

boost::asio::awaitable<std::expected<core::records::RewindOutcome, std::string>>
rewind_to_prompt_index(App& app, SessionManager& manager, std::optional<std::string> session_id,
                       std::uint32_t target, bool restore_files) {
  std::string sid;
  // Trimming decides only whether the name is blank; a name that isn't blank is used as given and
  // must pass the id check below.
  if (session_id && !core::text::trim(*session_id).empty()) {
    sid = *session_id;
  } else if (auto live = manager.live_session_ids().session_id) {
    sid = *live;
  } else {
    co_return std::unexpected(std::string("no active session"));
  }
  if (auto ok = store::check_session_id(sid); !ok) co_return std::unexpected(ok.error());

  // The guard lives until the coroutine returns, so the busy check, the agent's rewind and the cut
  // all happen under one hold.
  auto hold = co_await hold_chat(manager, sid);
  LiveAgent agent;
  std::optional<bool> busy;
  // The handle and ids are copied out because the agent is awaited further down, after this
  // callback has ended.
  manager.with_live([&](SessionRecord* live) {
    if (!live || live->session_id != sid) return;
    busy = live->is_busy();
    agent = {true, live->backend, live->agent, live->meta.agent_session_id};
  });
  // `busy` is still empty when the chat isn't in the live slot, and then the background sessions
  // are asked. A chat found in neither place counts as idle, so its journal can still be cut.
  if (!busy)
    busy = manager.with_background(sid, [](SessionRecord* r) { return r && r->is_busy(); });
  if (*busy) co_return std::unexpected(std::string("cannot rewind while a turn is running"));

  const auto count = count_user_prompts(store::load_messages(sid));
  if (count == 0) co_return std::unexpected(std::string("no user messages to rewind"));
  // Indexes start at 0: with 3 prompts, targets 0 to 2 pass and 3 is refused.
  if (target >= count)
    co_return std::unexpected(
        fmt::format("user prompt index out of range: {} (have {})", target, count));

  // From here on an agent problem is only recorded in these two values; none of the branches below
  // stops the cut.
  bool agent_ok = true;
  std::optional<std::string> agent_error;
  if (!agent.live) {
    agent_ok = false;
    agent_error = "session not live; local journal only";
  } else if (mock_session(agent.backend)) {
    // the in-process agent keeps no history of its own
  } else if (!agent.agent || !agent.agent_session_id) {
    agent_ok = false;
    agent_error = "agent not connected";
  } else {
    auto asking = agent_rewind(agent.agent, *agent.agent_session_id, target, restore_files);
    auto outcome = co_await std::move(asking);
    // Two layers are told apart: an empty optional is the time-out, and an unexpected value inside
    // it is the agent's own error.
    if (!outcome) {
      agent_ok = false;
      agent_error = "agent rewind timed out";
      logging::warn(kJournalLogTarget,
                    "agent rewind timed out; applying local journal truncate only");
    } else if (!*outcome) {
      agent_ok = false;
      agent_error = outcome->error();
      logging::warn(kJournalLogTarget, "agent rewind failed; applying local journal truncate only",
                    {logging::field("error", outcome->error())});
    } else {
      logging::info(kJournalLogTarget,
                    fmt::format("rewind_to_prompt_index: agent rewound target={}", target));
    }
  }
  // Gives up this copy of the handle before the journal work; `agent.live` is still read below.
  agent.agent.reset();

  std::string cut_error;
  std::size_t kept = 0;
  // The callback has no way to return an error, so a refused cut leaves the messages unchanged and
  // sets `cut_error`, which is checked before the result of the rewrite.
  auto written = store::journal_book::rewrite(sid, [&](std::vector<store::ChatMessageStored>& m) {
    auto through = store::messages_through_prompt(m, target);
    if (!through) {
      cut_error = through.error();
      return;
    }
    m = std::move(*through);
    kept = m.size();
  });
  if (!cut_error.empty()) co_return std::unexpected(cut_error);
  if (!written) co_return std::unexpected(written.error());

  if (auto touched = touch_row(sid); touched && *touched && agent.live)
    stamp_live_updated_at(manager, sid);

  // Failed cuts have returned by now, hence the fixed `local_ok`. `kept_count` counts messages of
  // every role, not prompts.
  co_return core::records::RewindOutcome{.snapshot = connect::emit_live_state(app, manager),
                                         .agent_ok = agent_ok,
                                         .agent_error = std::move(agent_error),
                                         .local_ok = true,
                                         .kept_count = kept};
}

boost::asio::awaitable<std::expected<core::records::SessionStatePayload, std::string>>
rewind_drop_last_user_turn(App& app, SessionManager& manager,
                           std::optional<std::string> session_id) {
  std::optional<std::string> refused;
  LiveAgent agent;
  std::string sid;
  std::size_t n = 0;
  // The live chat's hold is taken before its check; a chat made live meanwhile is refused as
  // not focused.
  const auto held_id = session_id ? session_id : manager.live_session_ids().session_id;
  if (!held_id) co_return std::unexpected(std::string("no active session"));
  auto hold = co_await hold_chat(manager, *held_id);
  // The callback can't end the coroutine, so it leaves its reason in `refused` for the check after
  // it.
  manager.with_live([&](SessionRecord* live) {
    if (!live) {
      refused = "no active session";
      return;
    }
    if (*held_id != live->session_id) {
      refused = fmt::format("CONNECT_FAILED: chat {} is not focused — reconnect and retry",
                            core::limits::quoted(*held_id));
      return;
    }
    if (live->state == TurnState::Streaming || live->state == TurnState::AwaitingPermission) {
      refused = "cannot edit while a turn is running";
      return;
    }
    n = count_user_prompts(store::load_messages(live->session_id));
    if (n == 0) {
      refused = "no user message to rewind";
      return;
    }
    sid = live->session_id;
    agent = {true, live->backend, live->agent, live->meta.agent_session_id};
  });
  if (refused) co_return std::unexpected(*refused);

  // Without an agent handle, or with the mock, `drop` stays true and the journal alone is cut.
  bool drop = true, timed_out = false;
  if (!mock_session(agent.backend) && agent.agent) {
    if (!agent.agent_session_id)
      co_return std::unexpected(std::string("chat has no agent session id"));
    // The target is the last prompt to keep: with 3 prompts, index 1. Raising the count to at
    // least 2 first keeps the unsigned subtraction from wrapping when there is a single prompt,
    // which gives 0.
    const auto first = static_cast<std::uint32_t>(std::max<std::size_t>(n, 2) - 2);
    auto asking = agent_rewind(agent.agent, *agent.agent_session_id, first, false);
    auto outcome = co_await std::move(asking);
    if (outcome && *outcome) {
      logging::info(kJournalLogTarget,
                    fmt::format("rewind_drop_last_user_turn: agent rewound target={} "
                                "(user_turns={})",
                                first, n));
    } else if (!outcome) {
      // No second try follows a time-out: a missing reply doesn't tell whether the agent rewound.
      logging::warn(
          kJournalLogTarget,
          fmt::format("rewind_execute({}) timed out; leaving local journal intact", first));
      drop = false;
      // An agent that doesn't know the method would refuse another index as well, so the retry is
      // skipped.
      timed_out = true;
    } else if (acp_client::is_method_not_found(outcome->error())) {
      logging::warn(kJournalLogTarget,
                    fmt::format("rewind_execute({}) failed; leaving local journal intact", first),
                    {logging::field("error", outcome->error())});
      drop = false;
    } else {
      // Other errors get one more try with the index of the last prompt itself, 2 when there are 3
      // prompts. `n` is at least 1 here, since zero was refused above.
      const auto second = static_cast<std::uint32_t>(n - 1);
      logging::warn(
          kJournalLogTarget,
          fmt::format("rewind_execute({}) failed; trying last-turn index {}", first, second),
          {logging::field("error", outcome->error())});
      auto again = agent_rewind(agent.agent, *agent.agent_session_id, second, false);
      auto retried = co_await std::move(again);
      if (!retried) {
        logging::warn(kJournalLogTarget, "agent rewind timed out; leaving local journal intact");
        drop = false;
        timed_out = true;
      } else if (!*retried) {
        logging::warn(kJournalLogTarget, "agent rewind failed; leaving local journal intact",
                      {logging::field("error", retried->error())});
        drop = false;
      }
    }
  }
  agent.agent.reset();
  // The journal is rewritten only past this point, so an agent that failed or timed out leaves the
  // chat's messages as they were.
  if (!drop)
    co_return std::unexpected(
        std::string(timed_out ? "agent rewind timed out; leaving local journal intact"
                              : "agent rewind failed; local journal left intact"));

  auto written = store::journal_book::rewrite(sid, [](std::vector<store::ChatMessageStored>& m) {
    m = without_last_user_turn(std::move(m));
  });
  if (!written) co_return std::unexpected(written.error());

  std::optional<std::string> live_id = manager.live_session_ids().session_id;
  if (live_id) {
    stamp_live_updated_at(manager, *live_id);
    (void)touch_row(*live_id);
  }
  co_return connect::emit_live_state(app, manager);
}

}  // namespace vorrel::session_manager
