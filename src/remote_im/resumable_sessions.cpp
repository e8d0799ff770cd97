#include "remote_im/resumable_sessions.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace vorrel::remote_im::control_plane {

std::vector<ResumableSession> resumable_sessions_of(const std::vector<store::SessionMeta>& rows,
                                                    const std::optional<std::string>& project_id) {
  std::vector<ResumableSession> out;
  if (!project_id) return out;
  for (const auto& row : rows) {
    if (row.archived || !row.project_id || *row.project_id != *project_id) continue;
    out.push_back({row.id, row.title,
                   core::time::rfc3339(row.updated_at, core::time::UtcSuffix::Offset), *project_id,
                   row.agent_session_id});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ResumableSession& a, const ResumableSession& b) {
                     return a.updated_at > b.updated_at;
                   });
  return out;
}

std::vector<ResumableSession> resumable_sessions(const std::optional<std::string>& project_id) {
  if (!project_id) return {};
  return resumable_sessions_of(store::load_sessions_index(), project_id);
}

}  // namespace vorrel::remote_im::control_plane
