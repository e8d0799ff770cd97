#pragma once
// The sessions index `sessions_index.json`: one `SessionMeta` row per chat session, kept pinned
// first and newest first. Every writer runs the index update: lock, read, change, sort, and write
// only when the compact form changed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/results/session.hpp"

namespace vorrel::store {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::string_view kGeneralProjectId = "system:general";
inline constexpr std::string_view kDefaultSessionTitle = "New chat";

// One row of the index (the page reads it as it is stored).
using SessionMeta = core::records::SessionRow;

// The written form, keys in declaration order with the store's null/omission rules.
core::json::OrderedJson session_meta_to_json(const SessionMeta& row);
// The element reader of the index file.
std::expected<SessionMeta, std::string> session_meta_from_json(const core::json::Json& value);

std::string sessions_to_pretty_json(const std::vector<SessionMeta>& rows);
std::string sessions_to_compact_json(const std::vector<SessionMeta>& rows);

// Pinned first, then `updatedAt` newest first; ties keep their order.
void sort_sessions(std::vector<SessionMeta>& rows);

std::filesystem::path sessions_index_path();

// All rows in index order. Never fails.
std::vector<SessionMeta> load_sessions_index();
// The row `load_sessions_index` would answer first for this id, without copying the others.
std::optional<SessionMeta> find_session_meta(std::string_view session_id);

// The index update, for every writer of the index (including other modules, e.g. session
// deletion and settings migrations): under the index's store lock, reads the rows in index
// order, applies `change`, sorts again and writes only when the compact form differs. An error
// from `change` ends it without writing.
using IndexChange = std::function<std::expected<void, std::string>(std::vector<SessionMeta>&)>;
std::expected<void, std::string> update_sessions_index(const IndexChange& change);

// The row a new session starts with (a fresh id, now, the title or "New chat"), not yet stored.
std::expected<SessionMeta, std::string> new_session_meta(std::optional<std::string_view> project_id,
                                                         std::optional<std::string_view> title,
                                                         bool scheduled);
// A new session: its row at the front of the index, its folder and an empty journal.
std::expected<SessionMeta, std::string> create_session(std::optional<std::string_view> project_id,
                                                       std::optional<std::string_view> title,
                                                       bool scheduled);
// Replaces the row with the same id as a whole, or adds it.
std::expected<void, std::string> upsert_session_meta(const SessionMeta& row);
// Sets the trimmed title and `updatedAt` to now; returns the stored row.
// Errors: "title empty", "session not found", or the lock's or write's text.
std::expected<SessionMeta, std::string> rename_session(std::string_view session_id,
                                                       std::string_view title);
// Removes the row with this id; true when there was one.
std::expected<bool, std::string> remove_session_meta(std::string_view session_id);
// Rows of the project "system:general" get no project. Errors are swallowed.
void clear_general_project_ids();
std::expected<void, std::string> reassign_sessions_project(std::string_view old_project_id,
                                                           std::string_view new_project_id);

// A lower-case version 4 UUID from the system's random source.
std::expected<std::string, std::string> new_uuid_v4();

namespace detail {
// Changes one known row under the index's store lock and writes it as one synced line of
// `sessions_index.tail.jsonl` (the index itself only once the tail has outgrown it). False, with
// nothing written, when the index has no such row (or no file yet).
std::expected<bool, std::string> change_row(std::string_view session_id,
                                            const std::function<void(SessionMeta&)>& change);
}  // namespace detail

}  // namespace vorrel::store
