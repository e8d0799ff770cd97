#include "store/sessions_index_patch.hpp"

#include "core/clock.hpp"

namespace vorrel::store {

void SessionMetaPatch::apply_to(SessionMeta& row) const {
  const auto set = [](std::optional<std::string>& field,
                      const std::optional<std::optional<std::string>>& value) {
    if (value) field = *value;
  };
  set(row.model_id, model_id);
  set(row.effort, effort);
  set(row.mode, mode);
  set(row.permission_policy, permission_policy);
  set(row.agent_session_id, agent_session_id);
  set(row.project_id, project_id);
  set(row.ssh_alias, ssh_alias);
  set(row.ssh_path, ssh_path);
  if (fork_agent_session) row.fork_agent_session = *fork_agent_session;
  if (fork_rewind_prompt_index) row.fork_rewind_prompt_index = *fork_rewind_prompt_index;
  if (touch_updated_at) row.updated_at = core::clock().now();
}

bool SessionMetaPatch::only_touches() const {
  SessionMetaPatch touch;
  touch.touch_updated_at = true;
  return *this == touch;
}

std::expected<bool, std::string> patch_session_meta(std::string_view session_id,
                                                    const SessionMetaPatch& patch) {
  return detail::change_row(session_id, [&](SessionMeta& row) { patch.apply_to(row); });
}

}  // namespace vorrel::store
