#pragma once
// Per-project defaults for the agents of a project: the permission tier and the sandbox profile.
// Only a trusted project takes either; a reset word clears the value so the application's
// setting applies. After the save the live session's agent meets the new value when it belongs
// to the project.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::projects {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

// Absent, blank, "default", "inherit" and "app_default" (any ASCII case, trimmed).
bool is_reset_word(const std::optional<std::string>& value);
// Trimmed, lower-cased: "off", "strict", "devbox", "workspace" or "read-only"; else nothing.
std::optional<std::string> normalize_sandbox_profile(std::string_view text);

struct ProjectPolicyArgs {
  ManagerPtr mgr;
  std::string id;
  std::optional<std::string> policy;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &ProjectPolicyArgs::mgr), arg("id", &ProjectPolicyArgs::id),
                      arg("policy", &ProjectPolicyArgs::policy)};
  }
};

struct ProjectSandboxArgs {
  ManagerPtr mgr;
  std::string id;
  std::optional<std::string> profile;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &ProjectSandboxArgs::mgr), arg("id", &ProjectSandboxArgs::id),
                      arg("profile", &ProjectSandboxArgs::profile)};
  }
};

boost::asio::awaitable<commands::Answer<core::records::Project>>
project_set_permission_policy_command(App& app, ProjectPolicyArgs args);
boost::asio::awaitable<commands::Answer<core::records::Project>>
project_set_sandbox_profile_command(App& app, ProjectSandboxArgs args);

}  // namespace vorrel::projects
