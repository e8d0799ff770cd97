/*
 * Declares the store's front-end commands and the fork's arguments, whose `fields` table ties each
 * camelCase argument name to its member.
 */
#pragma once
// The front end's commands whose bodies are the store's own.
#include <cstdint>
#include <optional>
#include <string>

#include "core/command_types.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::store {

commands::Answer<std::optional<std::string>> store_take_quarantine_command();

struct SessionForkArgs {
  std::string source_id;
  // Handed to `session_fork` as it is, so an absent index stays distinct from index 0.
  std::optional<std::uint32_t> through_user_prompt_index;
  std::optional<std::string> title;
  std::optional<bool> fork_agent_session;
  // A new member needs its own entry here, since this list is what gives the members their
  // argument names.
  static constexpr auto fields() {
    return std::tuple{
        commands::arg("sourceId", &SessionForkArgs::source_id),
        commands::arg("throughUserPromptIndex", &SessionForkArgs::through_user_prompt_index),
        commands::arg("title", &SessionForkArgs::title),
        commands::arg("forkAgentSession", &SessionForkArgs::fork_agent_session)};
  }
};
commands::Answer<SessionMeta> session_fork_command(const SessionForkArgs& args);

}  // namespace vorrel::store
