#include "session_api/listing.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_api {

std::vector<SessionListItem> list_session_items(bool include_archived) {
  std::vector<SessionListItem> items;
  for (const auto& row : store::load_sessions_index()) {
    if (row.archived && !include_archived) continue;
    items.push_back({row.id, row.title, row.project_id, std::nullopt,
                     core::time::rfc3339(row.updated_at), row.archived, row.pinned});
  }
  return items;
}

std::expected<std::vector<SessionListItem>, std::string> parse_session_list(
    const std::string& body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("expected a sequence"));
  std::vector<SessionListItem> items;
  for (const auto& e : *parsed) {
    auto id = core::json::get_string(e, "id");
    auto title = core::json::get_string(e, "title");
    auto updated = core::json::get_string(e, "updatedAt");
    auto archived = core::json::get_bool(e, "archived");
    auto pinned = core::json::get_bool(e, "pinned");
    if (!id || !title || !updated || !archived || !pinned)
      return std::unexpected(std::string("missing field in session list item"));
    items.push_back({*id, *title, core::json::get_string(e, "projectId"),
                     core::json::get_string(e, "projectName"), *updated, *archived, *pinned});
  }
  return items;
}

}  // namespace vorrel::session_api
