/*
 * Stores a project's permission policy and sandbox profile, then carries the change over to the
 * running session. Both commands first write through the project list's locked edit, which refuses
 * an untrusted project, and answer with the saved row. Only when the manager's live session
 * belongs to that project do they go on: a policy is applied to the session, a sandbox change
 * calls for a soft respawn. The edit is finished before the first co_await, so its mutex is not
 * held while the coroutine is suspended.
 */
#include "projects/project_policies.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "projects/project_list.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::projects {
namespace {

constexpr std::string_view kPolicyLogTarget = "vorrel_app_lib::projects::project_policy";

using store::Project;

// Finds the trusted project and stores the value; the trust refusal is `untrusted`.
std::expected<Project, std::string> store_project_value(
    const std::string& id, std::string_view untrusted,
    const std::function<std::expected<void, std::string>(Project&)>& change) {
  // The trust test runs on the row loaded under the lock, and a refusal there or from the change
  // leaves the file unwritten.
  return edit_project(
      id, [&](std::vector<Project>& rows, std::size_t i) -> std::expected<void, std::string> {
        if (!rows[i].trusted) return std::unexpected(std::string(untrusted));
        return change(rows[i]);
      });
}

}  // namespace

// True for an absent or blank value as well as for the words, so after a false answer the optional
// can be dereferenced; both commands rely on this.
bool is_reset_word(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string_view t = core::text::trim(*value);
  return t.empty() || core::text::iequals_ascii(t, "default") ||
         core::text::iequals_ascii(t, "inherit") || core::text::iequals_ascii(t, "app_default");
}

// Trims and lower-cases before an exact match, so " Strict " gives "strict" while "readonly" gives
// nothing.
std::optional<std::string> normalize_sandbox_profile(std::string_view text) {
  const std::string lower = core::text::ascii_lower(core::text::trim(text));
  static constexpr std::string_view kProfiles[] = {"off", "strict", "devbox", "workspace",
                                                   "read-only"};
  if (std::find(std::begin(kProfiles), std::end(kProfiles), lower) == std::end(kProfiles))
    return std::nullopt;
  return lower;
}

boost::asio::awaitable<commands::Answer<core::records::Project>>
project_set_permission_policy_command(App& app, ProjectPolicyArgs a) {
  std::optional<std::string> value;
  // A reset word leaves the value empty, and storing that clears the project's own policy.
  if (!is_reset_word(a.policy))
    value = session_manager::connect::canonical_permission_policy(*a.policy);
  auto saved = store_project_value(a.id, "trust this project before setting a permission tier",
                                   [&](Project& p) -> std::expected<void, std::string> {
                                     p.permission_policy = value;
                                     return {};
                                   });
  if (!saved) co_return std::unexpected(saved.error());
  const auto live = a.mgr->live_session_ids();
  // Another project's session, or none at all, needs no update; the stored value is then the whole
  // effect.
  if (live.session_id && live.project_id && *live.project_id == a.id) {
    // The live session's own policy wins over the project's, as at its next connect.
    const auto effective =
        session_manager::connect::resolve_agent_options(a.id, live.session_id).permission_policy;
    // The policy is already saved, so a failure to apply it is only logged and the command still
    // succeeds.
    try {
      auto applying = a.mgr->apply_permission_policy(app, effective);
      co_await std::move(applying);
    } catch (const std::exception& e) {
      logging::warn(kPolicyLogTarget,
                    std::string("project_set_permission_policy apply live: ") + e.what());
    }
  }
  co_return *saved;
}

boost::asio::awaitable<commands::Answer<core::records::Project>>
project_set_sandbox_profile_command(App& app, ProjectSandboxArgs a) {
  // The profile is checked after the project and its trust, so those errors come first.
  auto saved = store_project_value(
      a.id, "trust this project before setting a sandbox profile",
      [&](Project& p) -> std::expected<void, std::string> {
        // Tested before normalising, since a reset word is not in the profile list and would be
        // refused as unknown.
        if (is_reset_word(a.profile)) {
          p.sandbox_profile.reset();
          return {};
        }
        auto value = normalize_sandbox_profile(*a.profile);
        if (!value)
          return std::unexpected("unknown sandbox profile: " +
                                 core::limits::quoted(core::text::trim(*a.profile)));
        p.sandbox_profile = std::move(value);
        return {};
      });
  if (!saved) co_return std::unexpected(saved.error());
  const auto live = a.mgr->live_session_ids();
  // Reached after a successful save. There is no catch here, so an exception from the respawn
  // leaves the coroutine while the new profile stays stored.
  if (live.session_id && live.project_id && *live.project_id == a.id) {
    auto respawning = a.mgr->soft_respawn(app, "project_sandbox");
    co_await std::move(respawning);
  }
  co_return *saved;
}

}  // namespace vorrel::projects
