#pragma once
// The five function tools the realtime voice model may call to drive the workbench's agent
// sessions, their declarations, the runner that executes one call against the voice state, and
// the classifier of failure texts.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voice/voice_host.hpp"

namespace vorrel::voice_tools {

nlohmann::ordered_json tool_declaration(std::string_view name, std::string_view description,
                                        nlohmann::ordered_json parameters);
// list_sessions, create_agent_session, prompt_agent, get_agent_status, cancel_agent.
nlohmann::ordered_json tool_declarations();

}  // namespace vorrel::voice_tools

namespace vorrel::voice_host {

enum class ToolKind { ListSessions, CreateAgentSession, PromptAgent, GetAgentStatus, CancelAgent };

std::optional<ToolKind> tool_kind(std::string_view name);
std::string classify_error(std::string_view message);
nlohmann::ordered_json soft_fail_result(std::string_view reason, std::string_view message);

using ToolResult = std::expected<nlohmann::ordered_json, std::string>;

// What the real tools do to the workbench's sessions.
struct ToolServices {
  // Connects a session (its state payload or the error text).
  std::function<Task<ToolResult>(std::string session_id, std::optional<std::string> project_path)>
      connect;
  // Sends the user's message; no id: the live session.
  std::function<Task<ToolResult>(std::optional<std::string> session_id, std::string text)> send;
  // Stops the turn; no id: the live session. The state payload after the stop.
  std::function<Task<ToolResult>(std::optional<std::string> session_id)> stop;
  // The live session's state payload.
  std::function<nlohmann::json()> live_state;
};

// The tool bodies: the mock variant when VORREL_APP_VOICE is exactly "mock".
Task<ToolResult> execute_tool(App& app, VoiceHost& host, const ToolServices& services,
                              const VoiceState& snapshot, std::string name, std::string args);
// One call against the voice state: phases, the cancel ticket, and the tool events.
Task<ToolResult> run_tool(App& app, VoiceHost& host, const ToolServices& services,
                          VoiceState snapshot, std::string name, std::string args);

}  // namespace vorrel::voice_host
