/*
 * Both functions pass a lambda to `update_sessions_index`, which runs it on a copy of the rows
 * under the index's store lock and writes nothing if it returns an error.
 */
#include "store/session_records.hpp"

#include <algorithm>
#include <filesystem>

#include "store/data_root.hpp"
#include "store/session_id.hpp"

namespace vorrel::store {

std::expected<SessionMeta, std::string> edit_session_meta(
    std::string_view session_id, const std::function<void(SessionMeta&)>& change) {
  SessionMeta result;
  auto updated = update_sessions_index(
      [&](std::vector<SessionMeta>& rows) -> std::expected<void, std::string> {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const SessionMeta& r) { return r.id == session_id; });
        if (it == rows.end()) return std::unexpected(std::string("session not found"));
        change(*it);
        // Copied here because the list is gone once the update returns; the copy reaches the
        // caller only if the write succeeded.
        result = *it;
        return {};
      });
  if (!updated) return std::unexpected(updated.error());
  return result;
}

std::expected<void, std::string> delete_session(std::string_view session_id) {
  auto updated = update_sessions_index([&](std::vector<SessionMeta>& rows) {
    std::erase_if(rows, [&](const SessionMeta& r) { return r.id == session_id; });
    return std::expected<void, std::string>{};
  });
  // The index goes first: when its update fails, the folder stays, so no surviving row loses its
  // files.
  if (!updated) return updated;
  // Only a plain id names a folder of its own under `sessions/`.
  if (auto dir = checked_session_dir(session_id)) {
    std::error_code ec;
    if (std::filesystem::is_symlink(*dir, ec)) {
      std::filesystem::remove(*dir, ec);
    } else {
      // A missing folder also lands here, and nothing is removed.
      std::filesystem::remove_all(*dir, ec);
    }
  }
  return {};
}

}  // namespace vorrel::store
