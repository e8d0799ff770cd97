#pragma once
// Session titles: placeholders, the fallback title made from the first message, and the title
// the agent CLI suggests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::session_title {

bool is_placeholder_title(std::string_view title);
// The text itself when it has at most `n` characters, else its first n-1 characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);
// The first non-blank line, white space collapsed, at most 28 characters; "Chat" when blank.
std::string fallback_title(std::string_view text);

// Sends one value through `send`: a suggested title for the conversation, or nothing.
using TitleSender = std::function<void(std::optional<std::string>)>;
void generate_title_via_cli(std::string first_message, TitleSender send);

}  // namespace vorrel::session_title
