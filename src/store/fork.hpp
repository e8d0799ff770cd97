#pragma once
// Forking a session: a new session that takes over the source's project and options and a copy
// of its messages, optionally cut after a user prompt and optionally continuing the source's
// agent conversation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/sessions_index.hpp"

namespace vorrel::store {

// The new session's row, or an error text. Its messages are written before its row: a failure
// on the way leaves at most an unlisted folder, never a listed fork without its messages. The
// source is never changed.
std::expected<SessionMeta, std::string> session_fork(std::string_view source_id,
                                                     std::optional<std::uint32_t> through_prompt,
                                                     std::optional<std::string_view> title,
                                                     bool fork_agent_session);

// Removes what forks killed before their messages were in place left: an unlisted chat folder
// that holds nothing but its journal's empty lock file, not held by anyone, and the temporary
// files of the journal's write that was never renamed. Answers how many folders went. For the
// start, before any chat is opened.
std::size_t remove_unlisted_fork_leftovers();

// The title a fork gets when none is given: the source's title with "Fork of " in front, unless
// it already starts with it (any ASCII case); "chat" stands in for a blank title.
std::string fork_title(std::string_view source_title);

}  // namespace vorrel::store
