#pragma once
// Session journals `sessions/<id>/messages.json`: the compact list of a session's chat messages,
// kept open in memory (journal_book.hpp) and replaced whole, atomically, under the journal's
// store lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record_read.hpp"

namespace vorrel::store {

// The only role and marker values the store itself interprets; every other value is the journal
// writers' business and passes through unchanged.
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kMarkerInterjection = "interjection";

struct MessageAttachmentStored {
  std::string path;
  std::string name;
  bool is_dir = false;

  bool operator==(const MessageAttachmentStored&) const = default;
  static constexpr auto fields() {
    using R = MessageAttachmentStored;
    namespace r = core::records;
    return std::tuple{r::field("path", &R::path), r::field("name", &R::name),
                      r::or_default(r::field("isDir", &R::is_dir))};
  }
};

struct ChatMessageStored {
  std::string id;
  std::string role;
  std::string content;
  std::optional<std::string> thought;
  std::chrono::system_clock::time_point created_at{};
  bool is_error = false;
  std::optional<std::vector<MessageAttachmentStored>> attachments;
  std::optional<std::string> marker;

  bool operator==(const ChatMessageStored&) const = default;
  // The stored form's keys in its order, which the positional form follows too.
  static constexpr auto fields() {
    using R = ChatMessageStored;
    namespace r = core::records;
    return std::tuple{r::field("id", &R::id),
                      r::field("role", &R::role),
                      r::field("content", &R::content),
                      r::field("thought", &R::thought),
                      r::field("createdAt", &R::created_at),
                      r::or_default(r::field("isError", &R::is_error)),
                      r::omitted_field("attachments", &R::attachments),
                      r::omitted_field("marker", &R::marker)};
  }
};

core::json::OrderedJson message_to_json(const ChatMessageStored& message);
// The element reader: an object, or an array of the values in key order (first five required).
std::expected<ChatMessageStored, std::string> message_from_json(const core::json::Json& value);

// `messages.json` in the session's folder; refuses an id that is not a plain word.
std::expected<std::filesystem::path, std::string> journal_path(std::string_view session_id);

// The session's journal, empty when there is none or the id is refused. Takes no lock.
std::vector<ChatMessageStored> load_messages(std::string_view session_id);
// Never fails (see `read_json_list`).
std::vector<ChatMessageStored> read_messages_file(const std::filesystem::path& path);
// Writes the compact form atomically; the caller holds the file's store lock.
std::expected<void, std::string> write_messages(const std::filesystem::path& path,
                                                const std::vector<ChatMessageStored>& messages);

// Replaces the message with the same id unless the stored copy is newer, or appends it.
std::expected<void, std::string> upsert_message(std::string_view session_id,
                                                const ChatMessageStored& message);
// Refreshes known messages in place by newer or equal copies and slots new ones next to their
// neighbours from the same batch.
std::expected<void, std::string> merge_session_messages(
    std::string_view session_id, const std::vector<ChatMessageStored>& batch);

// The messages up to the end of the turn of user prompt `prompt_index` (counted from 0), or
// "user prompt index out of range: {}".
std::expected<std::vector<ChatMessageStored>, std::string> messages_through_prompt(
    const std::vector<ChatMessageStored>& messages, std::uint32_t prompt_index);

std::string messages_to_pretty_json(const std::vector<ChatMessageStored>& messages);
std::string messages_to_compact_json(const std::vector<ChatMessageStored>& messages);

}  // namespace vorrel::store
