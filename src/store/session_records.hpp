#pragma once
// Edits of one session's index row and the deletion of a session, on top of the index update
// (lock, re-read, change, sort, write only when the compact form changed).
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "store/sessions_index.hpp"

namespace vorrel::store {

// Applies `change` to the first row whose id equals `session_id` byte for byte and returns a copy
// of the row after it; "session not found" when there is none. The change decides everything
// about the row, `updatedAt` included.
std::expected<SessionMeta, std::string> edit_session_meta(
    std::string_view session_id, const std::function<void(SessionMeta&)>& change);

// Removes every row with this id, then the session's folder (a link in its place is removed as
// a link). The folder step runs only for a plain id and its failures are ignored. Success does
// not mean that a row existed.
std::expected<void, std::string> delete_session(std::string_view session_id);

}  // namespace vorrel::store
