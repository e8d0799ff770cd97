#pragma once
// Taking a conversation back to an earlier prompt: the journal is cut and, where the session's
// agent can, the agent rewinds its own history to the same prompt ("zentari/rewind/execute").
// User prompts are the journal's user messages that are not interjections, counted from 0.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session_manager/registry/manager.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {

inline constexpr std::chrono::seconds kAgentRewindLimit{8};

std::size_t count_user_prompts(const std::vector<store::ChatMessageStored>& messages);
// The messages before the last user prompt (all of them when there is none).
std::vector<store::ChatMessageStored> without_last_user_turn(
    std::vector<store::ChatMessageStored> messages);

// Cuts the session (the live one when none is named or the name is blank) back to the end of
// prompt `target`'s turn; the agent is asked first and its outcome reported beside the cut:
// {snapshot, agentOk, agentError, localOk, keptCount}. Emits the live slot's "session://state".
boost::asio::awaitable<std::expected<core::records::RewindOutcome, std::string>>
rewind_to_prompt_index(App& app, SessionManager& manager, std::optional<std::string> session_id,
                       std::uint32_t target, bool restore_files);

// Removes the live session's last user prompt and everything after it once the agent rewound
// (or no agent rewind applies); answers the live slot's state.
boost::asio::awaitable<std::expected<core::records::SessionStatePayload, std::string>>
rewind_drop_last_user_turn(App& app, SessionManager& manager,
                           std::optional<std::string> session_id);

}  // namespace vorrel::session_manager
