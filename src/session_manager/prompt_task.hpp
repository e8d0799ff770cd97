#pragma once
// The task of one started turn: sends the prompt, settles the turn when the request completes,
// reconciles the journal with the agent's own history and applies a deferred soft respawn.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "session_manager/manager.hpp"

namespace vorrel::session_manager {

class SendRoad;

struct PromptJob {
  std::string session_id;
  std::string turn_id;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;
  std::string text;
};

boost::asio::awaitable<void> run_prompt_task(std::shared_ptr<SendRoad> road, App& app,
                                             PromptJob job);

}  // namespace vorrel::session_manager
