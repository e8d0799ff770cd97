#pragma once
// Turning a chat transcript (a JSON message array, an object holding one, or Markdown with role
// sections) into a new application session.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sessions_index.hpp"

namespace vorrel::transcript {

struct ImportedMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  bool operator==(const ImportedMessage&) const = default;
};
using Messages = std::vector<ImportedMessage>;

// The largest transcript file read: a chat of this size is far beyond any real export.
inline constexpr std::size_t kMaxTranscriptFileBytes = 16 * 1024 * 1024;

// The text of a picked transcript file, or the reason it is refused: the system's text, "not a
// regular file" (a pipe or device, which is never read from) or "file is larger than 16 MiB".
std::expected<std::string, std::string> read_transcript_file(const std::filesystem::path& path);

std::optional<ImportedMessage> normalize_transcript_message(std::string_view role,
                                                            std::string_view content);
std::expected<Messages, std::string> messages_from_json_array(const nlohmann::json& elements);
void flush_markdown_section(const std::optional<std::string>& role, std::vector<std::string>& lines,
                            Messages& out);
// The messages of a transcript text, or the reason there are none.
std::expected<Messages, std::string> parse_transcript(std::string_view text);
std::string transcript_title(const std::optional<std::string>& title, const Messages& messages);

std::expected<store::SessionMeta, std::string> import_transcript(
    std::string_view text, const std::optional<std::string>& title,
    const std::optional<std::string>& project_id);

}  // namespace vorrel::transcript
