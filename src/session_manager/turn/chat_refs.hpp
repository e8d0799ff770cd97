#pragma once
// Chat references "[[chat:<id>]]" (optionally ":user", ":full" or ":recent" after the id) that
// point a message at another chat, and the plain-text transcript of a chat given to the agent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/journal.hpp"

namespace vorrel::session_attach {

enum class ChatRefVariant { Recent = 0, UserOnly = 1, Full = 2 };

struct ChatReference {
  std::string id;
  ChatRefVariant variant = ChatRefVariant::Recent;
  bool operator==(const ChatReference&) const = default;
};

inline constexpr std::string_view kChatRefOpen = "[[chat:";
inline constexpr std::string_view kChatRefClose = "]]";

// 36 ASCII characters: hexadecimal digits of either case with "-" at 8, 13, 18 and 23.
bool is_uuid_shaped(std::string_view text);
// The text between "[[chat:" and "]]".
std::optional<ChatReference> parse_chat_reference(std::string_view body);

struct TranscriptLimits {
  std::size_t max_messages = 16;
  std::size_t per_message = 2000;  // bytes
  std::size_t total = 14000;       // bytes
  bool expand = false;
};

// Oldest first in, a transcript of "### User" / "### Assistant" blocks out; none when nothing
// qualifies.
std::optional<std::string> expand_chat_references(
    const std::vector<store::ChatMessageStored>& messages, const TranscriptLimits& limits);

// The session's `messages.json` exists as a regular file (it is not opened).
bool journal_is_readable(std::string_view session_id);
// The trimmed title of the session's index row, "Untitled" without one.
std::string attached_session_title(std::string_view session_id);

}  // namespace vorrel::session_attach
