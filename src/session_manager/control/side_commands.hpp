#pragma once
// The commands a user runs on a running session: interject into its turn, leave and reconnect
// the live session, change its model and permission policy, title it, rewind it, and read what
// an interrupted turn was waiting on. Every session id they are given must be a plain word.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/session.hpp"
#include "core/results/session_state.hpp"

namespace vorrel::session_manager {
class SendRoad;
}

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_manager::side {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

struct SessionInterjectArgs {
  std::shared_ptr<session_manager::SendRoad> road;
  std::string text;
  std::optional<std::string> display_text;
  std::optional<Json> attachments;  // as `session_send` takes them
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionInterjectArgs;
    return std::tuple{state("road", &A::road), arg("text", &A::text),
                      arg("displayText", &A::display_text), arg("attachments", &A::attachments),
                      arg("sessionId", &A::session_id)};
  }
};

struct LiveSessionArgs {
  ManagerPtr mgr;
  static constexpr auto fields() { return std::tuple{state("mgr", &LiveSessionArgs::mgr)}; }
};

struct SessionSetModelArgs {
  ManagerPtr mgr;
  std::string model_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionSetModelArgs;
    return std::tuple{state("mgr", &A::mgr), arg("modelId", &A::model_id),
                      arg("projectId", &A::project_id), arg("sessionId", &A::session_id)};
  }
};

struct SessionSetPolicyArgs {
  ManagerPtr mgr;
  std::string policy;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionSetPolicyArgs;
    return std::tuple{state("mgr", &A::mgr), arg("policy", &A::policy),
                      arg("projectId", &A::project_id), arg("sessionId", &A::session_id)};
  }
};

struct SessionAutoTitleArgs {
  ManagerPtr mgr;
  std::string id;
  std::string first_message;
  static constexpr auto fields() {
    using A = SessionAutoTitleArgs;
    return std::tuple{state("mgr", &A::mgr), arg("id", &A::id),
                      arg("firstMessage", &A::first_message)};
  }
};

struct SessionRewindExecuteArgs {
  ManagerPtr mgr;
  std::uint32_t target_prompt_index = 0;
  std::optional<bool> restore_files;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionRewindExecuteArgs;
    return std::tuple{state("mgr", &A::mgr), arg("targetPromptIndex", &A::target_prompt_index),
                      arg("restoreFiles", &A::restore_files), arg("sessionId", &A::session_id)};
  }
};

struct SessionRewindDropLastUserArgs {
  ManagerPtr mgr;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionRewindDropLastUserArgs;
    return std::tuple{state("mgr", &A::mgr), arg("sessionId", &A::session_id)};
  }
};

struct SessionInterruptContextArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{arg("sessionId", &SessionInterruptContextArgs::session_id)};
  }
};

// A chat's state, or the error text.
using StateAnswer = commands::Answer<core::records::SessionStatePayload>;
boost::asio::awaitable<StateAnswer> session_interject_command(App& app, SessionInterjectArgs args);
boost::asio::awaitable<StateAnswer> session_disconnect_command(App& app, LiveSessionArgs args);
boost::asio::awaitable<StateAnswer> session_reattach_command(App& app, LiveSessionArgs args);
// The model for the named session (else the live one) at the composer's scope, then for that
// session's running agent; a failed switch is logged and the stored preferences answered.
boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>> session_set_model_command(
    App& app, SessionSetModelArgs args);
// The canonical policy at the composer's scope, then for that session's records and agent only.
boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>> session_set_policy_command(
    App& app, SessionSetPolicyArgs args);
// The fallback title now ("session://state" when live), the CLI's title later
// ("session://title"); answers the session's row.
boost::asio::awaitable<commands::Answer<core::records::SessionRow>> session_auto_title_command(
    App& app, SessionAutoTitleArgs args);
// The cut, the agent's part in it and the live slot's state after it.
boost::asio::awaitable<commands::Answer<core::records::RewindOutcome>>
session_rewind_execute_command(App& app, SessionRewindExecuteArgs args);
boost::asio::awaitable<StateAnswer> session_rewind_drop_last_user_command(
    App& app, SessionRewindDropLastUserArgs args);
// {command, title, toolName} of the tool an interrupted turn waited on, else null.
commands::Answer<std::optional<core::records::InterruptedTool>> session_interrupt_context_command(
    SessionInterruptContextArgs args);

}  // namespace vorrel::session_manager::side
