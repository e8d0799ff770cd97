/*
 * Builds the session list from the local stores and converts it to and from JSON.
 * `list_session_items` joins each index row with its project's name and sorts the result;
 * `session_list_to_json` and `parse_session_list` are the two ends of one format, so a key changed
 * in one must change in the other.
 */
#include "session_api/listing.hpp"

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorrel::session_api {

std::vector<SessionListItem> list_session_items(bool include_archived) {
  // A data root that does not exist holds no sessions: a read creates nothing to find that out.
  std::error_code ec;
  // A lookup that fails also gives false here, and so an empty list.
  if (!std::filesystem::exists(store::app_data_root(), ec)) return {};
  auto projects = store::load_projects();
  std::vector<SessionListItem> items;
  for (const auto& row : store::load_sessions_index()) {
    if (row.archived && !include_archived) continue;
    std::optional<std::string> project_name;
    if (row.project_id) {
      auto p = std::find_if(projects.begin(), projects.end(),
                            [&](const auto& p) { return p.id == *row.project_id; });
      // A row whose project is no longer stored keeps its project id and goes without a name.
      if (p != projects.end()) project_name = p->name;
    }
    items.push_back({row.id, row.title, row.project_id, std::move(project_name),
                     core::time::rfc3339(row.updated_at, core::time::UtcSuffix::Offset),
                     row.archived, row.pinned});
  }
  // The times are compared as text, which follows time order only while all share one format and
  // offset: "T10:00" sorts before "T09:00" of the same day. A change to the formatting above must
  // keep that.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return items;
}

core::json::OrderedJson session_list_to_json(const std::vector<SessionListItem>& items) {
  using core::json::OrderedJson;
  // Started as an array so that no sessions give [] and not null, which the parser would reject.
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) {
    OrderedJson o;
    o["id"] = item.id;
    o["title"] = item.title;
    o["projectId"] = item.project_id ? OrderedJson(*item.project_id) : OrderedJson();
    o["projectName"] = item.project_name ? OrderedJson(*item.project_name) : OrderedJson();
    o["updatedAt"] = item.updated_at;
    o["archived"] = item.archived;
    o["pinned"] = item.pinned;
    list.push_back(std::move(o));
  }
  return list;
}

// All or nothing: one item lacking a required field fails the whole list. The order received is
// kept, without sorting again.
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
    // The project fields are passed on as optionals, so their absence is no error.
    items.push_back({*id, *title, core::json::get_string(e, "projectId"),
                     core::json::get_string(e, "projectName"), *updated, *archived, *pinned});
  }
  return items;
}

}  // namespace vorrel::session_api
