#pragma once
// The bodies of the front-end commands that read and connect the live session.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

struct SessionGetStateArgs {
  std::shared_ptr<SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &SessionGetStateArgs::mgr)};
  }
};
// `session_get_state`: the live session's state, or the idle state.
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_get_state_command(SessionGetStateArgs args);
// `sessions_runtime_states`: the state of every session the host holds, live or in the
// background (a page opened while chats run hears of them only as their states change).
boost::asio::awaitable<commands::Answer<std::vector<core::records::SessionStatePayload>>>
sessions_runtime_states_command(SessionGetStateArgs args);

struct SessionConnectArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> project_path;
  std::optional<std::string> session_id;
  std::optional<std::string> mode;
  std::optional<std::string> ssh_alias;
  static constexpr auto fields() {
    using A = SessionConnectArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("projectPath", &A::project_path),
                      commands::arg("sessionId", &A::session_id), commands::arg("mode", &A::mode),
                      commands::arg("sshAlias", &A::ssh_alias)};
  }
};
// `session_connect`: queues the connect and answers its state (or its error text).
boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_connect_command(App& app, SessionConnectArgs args);

}  // namespace vorrel::session_manager
