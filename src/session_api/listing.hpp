#pragma once
// The session list the session API and its command-line client show.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vorrel::session_api {

struct SessionListItem {
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::string updated_at;
  bool archived = false;
  bool pinned = false;
};

// From the local sessions index, newest `updatedAt` first (ties keep index order); archived
// sessions only when asked for.
std::vector<SessionListItem> list_session_items(bool include_archived);

// The JSON array (all seven keys, absent project values as null).
core::json::OrderedJson session_list_to_json(const std::vector<SessionListItem>& items);

// A JSON array of list items ("id", "title", "updatedAt", "archived", "pinned" required).
std::expected<std::vector<SessionListItem>, std::string> parse_session_list(
    const std::string& body);

}  // namespace vorrel::session_api
