#pragma once
// The task of one started turn: sends the prompt, settles the turn when the request completes,
// reconciles the journal with the agent's own history and applies a deferred soft respawn.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"

namespace vorrel::session_manager {

class SendRoad;

struct PromptJob {
  std::string session_id;
  std::string turn_id;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;
  std::string text;
};

// The in-process mock agent's turn: its reply streams in 25 ms chunks into the session's stream,
// scratch and journal, and the turn ends as an agent's would ("end_turn"). Stops early once
// `cancel` is set or the session's turn is no longer this one.
struct MockTurnJob {
  std::string session_id;
  std::string text;
  std::string stream_message_id;
  std::shared_ptr<std::atomic<bool>> cancel;
};
boost::asio::awaitable<void> run_mock_turn(std::shared_ptr<SendRoad> road, App& app,
                                           MockTurnJob job);

// Settles, under the session's turn lock, what the prompt request of `job` left open once it
// completed with `outcome`: a failed turn is booked, a turn the events left streaming is finished.
// A newer turn on the record is left alone. True when the turn was settled here.
bool settle_prompt_end(SessionRecord& r, TurnScratch& s, App& app, const PromptJob& job,
                       const std::expected<void, SessionError>& outcome, AfterLock& after);

// After the agent answered `job`'s prompt, under the session's lock: when the turn is still held
// by tool calls the agent left open, the record names the oldest one's title for the page
// (`SessionRecord::waiting_on_tool`). True when it does.
bool note_tool_wait(SessionRecord& r, const TurnScratch& s, const PromptJob& job);

boost::asio::awaitable<void> run_prompt_task(std::shared_ptr<SendRoad> road, App& app,
                                             PromptJob job);

}  // namespace vorrel::session_manager
