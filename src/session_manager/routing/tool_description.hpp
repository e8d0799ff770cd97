#pragma once
// How a tool call is shown: its kind, display name and headline, the old and new texts of an
// edit, the text of its content list, and the image or video a finished call produced. All pure
// readers of the agent's loosely shaped tool-call JSON, with fixed precedence lists.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorrel::session_manager::events {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxEditTextChars = 200000;
inline constexpr std::size_t kMaxContentTextChars = 20000;
inline constexpr std::size_t kHeadlineChars = 240;

// (kind, display name); the kind is never empty.
std::pair<std::string, std::string> resolve_tool_kind_and_name(const Json& call,
                                                               std::string_view title,
                                                               std::string_view kind);
std::string canonical_tool_kind(std::string_view kind, std::string_view name);
std::string tool_headline(std::string_view name, std::string_view fallback_kind,
                          std::optional<std::string_view> detail1,
                          std::optional<std::string_view> detail2);
// Runs of Unicode white space become one space; cut to `max_chars` characters.
std::string squash_whitespace(std::string_view text, std::size_t max_chars);
std::pair<std::optional<std::string>, std::optional<std::string>> edit_texts(const Json& call);
std::optional<std::string> tool_content_text(const Json& call);

bool is_media_capable_tool(std::string_view recorded_tool_name, std::string_view kind,
                           std::string_view name, const Json& call);
std::optional<std::string> media_from_raw_output(const Json& call);
std::optional<std::string> media_from_output_text(const Json& call);
// The accepted media reference of a call whose status is "completed", or none.
std::optional<std::string> completed_tool_media(const Json& call,
                                                std::string_view recorded_tool_name,
                                                std::string_view kind, std::string_view name,
                                                std::string_view status,
                                                std::optional<std::string_view> project_path);

}  // namespace vorrel::session_manager::events
