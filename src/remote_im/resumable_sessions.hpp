#pragma once
// The App sessions of a project that a chat may resume (/r and the session pickers).
#include <optional>
#include <string>
#include <vector>

#include "remote_im/engine.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::control_plane {

// The project's sessions of `rows` that are not archived, newest first by their update time
// (equal times keep the rows' order); none without a project id.
std::vector<ResumableSession> resumable_sessions_of(const std::vector<store::SessionMeta>& rows,
                                                    const std::optional<std::string>& project_id);
// The same over the stored sessions index.
std::vector<ResumableSession> resumable_sessions(const std::optional<std::string>& project_id);

}  // namespace vorrel::remote_im::control_plane
