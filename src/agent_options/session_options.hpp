#pragma once
// The per-session agent options: a JSON schema, plugin folders, extra rules, a cap on agent
// turns, a system prompt override, the no-ask-user switch and the fork switch. Each is stored in
// the session's index row; when the session is the live one its agent then drops its process
// (a soft respawn, or a disconnect for the schema) so that the next turn starts with the value.
#include <cstdint>
#include <expected>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_options {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

inline constexpr std::size_t kJsonSchemaMaxBytes = 262144;
inline constexpr std::size_t kJsonSchemaMaxDepth = 127;
inline constexpr std::uint32_t kMaxAgentTurnsCap = 200;

// Nothing for a blank text; else the object re-written as pretty JSON with sorted keys, or
// "json schema too large", "invalid json schema: …", "json schema must be a JSON object".
std::expected<std::optional<std::string>, std::string> normalize_json_schema(
    const std::optional<std::string>& text);
// Trimmed, blanks dropped, first occurrence kept.
std::vector<std::string> normalize_plugin_dirs(const std::vector<std::string>& dirs);
// 0 clears; above 200 stores 200.
std::optional<std::uint32_t> normalize_max_agent_turns(std::optional<std::uint32_t> turns);

// Each record: the manager, `id` and the option's own argument, decoded in that order.
#define VORREL_SESSION_OPTION_ARGS(Name, Type, Key)                                              \
  struct Name {                                                                                  \
    ManagerPtr mgr;                                                                              \
    std::string id;                                                                              \
    Type value{};                                                                                \
    static constexpr auto fields() {                                                             \
      return std::tuple{state("mgr", &Name::mgr), arg("id", &Name::id), arg(Key, &Name::value)}; \
    }                                                                                            \
  }

VORREL_SESSION_OPTION_ARGS(JsonSchemaArgs, std::optional<std::string>, "jsonSchema");
VORREL_SESSION_OPTION_ARGS(PluginDirsArgs, std::vector<std::string>, "pluginDirs");
VORREL_SESSION_OPTION_ARGS(ExtraRulesArgs, std::optional<std::string>, "extraRules");
VORREL_SESSION_OPTION_ARGS(MaxAgentTurnsArgs, std::optional<std::uint32_t>, "maxAgentTurns");
VORREL_SESSION_OPTION_ARGS(SystemPromptOverrideArgs, std::optional<std::string>,
                           "systemPromptOverride");
VORREL_SESSION_OPTION_ARGS(NoAskUserArgs, std::optional<bool>, "noAskUser");
VORREL_SESSION_OPTION_ARGS(ForkAgentSessionArgs, bool, "forkAgentSession");

#undef VORREL_SESSION_OPTION_ARGS

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_json_schema_command(
    App& app, JsonSchemaArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_plugin_dirs_command(
    App& app, PluginDirsArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_extra_rules_command(
    App& app, ExtraRulesArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_max_agent_turns_command(
    App& app, MaxAgentTurnsArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>>
session_set_system_prompt_override_command(App& app, SystemPromptOverrideArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_no_ask_user_command(
    App& app, NoAskUserArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_fork_agent_session_command(
    App& app, ForkAgentSessionArgs args);

}  // namespace vorrel::session_options
