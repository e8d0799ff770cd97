#pragma once
// The agent run of one chat turn: the agent CLI in print mode with streaming JSON output in the
// bound project, a plain print run as its fallback, the usage and compaction reports read from
// its output, and the end of the whole process group on cancel or time-out.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "remote_im/bindings.hpp"
#include "remote_im/engine.hpp"

namespace vorrel::remote_im::vorrel_agent {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::vorrel_agent";

struct AgentTurnOutcome {
  std::optional<ContextUsageSnapshot> context_usage;
  std::optional<ContextCompactSnapshot> last_compact;
  std::string reply;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> error;
  bool cancelled = false;
};

struct UsageScan {
  std::optional<ContextUsageSnapshot> usage;
  std::optional<ContextCompactSnapshot> compact;
};

using ConfigureEnv = std::function<void(core::process::Command&)>;

struct TurnInput {
  std::shared_ptr<CancelSignal> cancel;  // none: cannot be cancelled
  std::string cli_path;
  std::string workdir;
  std::string prompt;
  ConfigureEnv configure_env;
  std::optional<std::string> resume_session_id;
  bool always_approve = false;
  // Told the id of each agent process (the leader of a process group of its own) once started.
  std::function<void(pid_t)> on_spawn;
};

// The streaming output mode with partial messages, for a CLI of 0.2.117 or later.
bool partial_messages_supported(const std::optional<std::string>& version);

// "-p" takes this and reads the prompt from standard input.
inline constexpr std::string_view kPromptFromStdin = "-";

// The streaming run's arguments (after the program); the prompt goes to standard input.
std::vector<std::string> stream_args(const std::optional<std::string>& resume, bool always_approve,
                                     bool partial_messages,
                                     const std::vector<std::string>& background_wait);

void scan_usage(const core::json::Json& value, UsageScan& scan);

AgentTurnOutcome run_turn(const TurnInput& input);
AgentTurnOutcome run_plain_turn(const TurnInput& input);

// VORREL_HOME, the agent home's route preparation, PATH, the proxy and the auto-wake overlay.
void apply_agent_env(core::process::Command& command);

// Each run ends at this limit (VORREL_REMOTE_IM_TURN_TIMEOUT_SECS, default 1800 s).
std::chrono::seconds turn_timeout();

// Sends `sig` to the process group of every agent run in flight (the bridge's stop, so that no
// agent outlives the host that waits for its reply).
void signal_running_children(int sig);

// The engine's runner: one streaming turn with the application's environment.
TurnRunner chat_turn_runner();

}  // namespace vorrel::remote_im::vorrel_agent
