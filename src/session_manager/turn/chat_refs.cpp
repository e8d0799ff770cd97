/*
 * Turns chats into plain text for the agent and replaces the `[[chat:...]]` references inside
 * them. `expand_chat_references` builds the transcript and calls `replace_references` on each
 * message, which in turn may build a smaller transcript of the chat referred to. That inner pass
 * runs with expansion off, so the recursion ends after one level even when two chats refer to each
 * other. A reference that cannot be expanded becomes a one-line header with the chat's title and
 * id.
 */
#include "session_manager/turn/chat_refs.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/text.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_attach {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim(std::string_view s) {
  return core::text::trim_unicode(s);
}

// The limits of a transcript nested inside another. The closing `false` is what stops the
// recursion: references within it become headers.
constexpr TranscriptLimits kExpandedLimits{8, 800, 4000, false};

std::string reference_header(const ChatReference& ref) {
  return fmt::format("[attached conversation \u201c{}\u201d ({})]", attached_session_title(ref.id),
                     ref.id);
}

// Falls back to the header when expansion is off, the journal file is absent, or no message
// qualifies. For `UserOnly` the other roles are removed before the limits apply, so the eight
// messages counted are all the user's.
std::string expand_one(const ChatReference& ref, bool expand) {
  if (expand && journal_is_readable(ref.id)) {
    auto messages = store::load_messages(ref.id);
    if (ref.variant == ChatRefVariant::UserOnly)
      std::erase_if(messages, [](const auto& m) { return m.role != "user"; });
    if (auto transcript = expand_chat_references(messages, kExpandedLimits)) return *transcript;
  }
  return reference_header(ref);
}

// Only the original text is scanned; inserted transcripts are not searched again.
std::string replace_references(std::string_view text, bool expand) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kChatRefOpen, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t body = open + kChatRefOpen.size();
    const std::size_t close = text.find(kChatRefClose, body);
    std::optional<ChatReference> ref;
    if (close != std::string_view::npos)
      ref = parse_chat_reference(text.substr(body, close - body));
    // An opener without a valid body is kept as text and the scan resumes right behind it, not
    // behind the closer. In `[[chat:x [[chat:<id>]]` the second opener is therefore still found
    // and replaced.
    if (!ref) {
      out.append(kChatRefOpen);
      pos = body;
      continue;
    }
    out += expand_one(*ref, expand);
    pos = close + kChatRefClose.size();
  }
}

}  // namespace

bool is_uuid_shaped(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::optional<ChatReference> parse_chat_reference(std::string_view body) {
  // The three lengths are a bare id (36), an id with `:user` or `:full` (41) and an id with
  // `:recent` (43).
  if (body.size() != 36 && body.size() != 41 && body.size() != 43) return std::nullopt;
  if (!is_uuid_shaped(body.substr(0, 36))) return std::nullopt;
  const std::string_view suffix = body.substr(36);
  ChatReference ref{std::string(body.substr(0, 36)), ChatRefVariant::Recent};
  if (suffix.empty() || suffix == ":recent") return ref;
  if (suffix == ":user")
    ref.variant = ChatRefVariant::UserOnly;
  else if (suffix == ":full")
    ref.variant = ChatRefVariant::Full;
  else
    return std::nullopt;
  return ref;
}

std::optional<std::string> expand_chat_references(
    const std::vector<store::ChatMessageStored>& messages, const TranscriptLimits& limits) {
  std::vector<const store::ChatMessageStored*> taken;
  // Walks from the newest message back, so the limit keeps the latest ones. Blank messages and
  // other roles do not use it up.
  for (auto it = messages.rbegin(); it != messages.rend() && taken.size() < limits.max_messages;
       ++it) {
    if ((it->role == "user" || it->role == "assistant") && !trim(it->content).empty())
      taken.push_back(&*it);
  }
  if (taken.empty()) return std::nullopt;
  std::vector<std::string> blocks;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    const auto& m = **it;
    const char* label = m.role == "user" ? "User" : m.is_error ? "Assistant (error)" : "Assistant";
    // References are replaced before the length is checked, so expanded text counts towards the
    // message's own limit.
    std::string body(trim(replace_references(trim(m.content), limits.expand)));
    if (body.empty()) continue;
    if (body.size() > limits.per_message) {
      const std::size_t keep = limits.per_message > 40 ? limits.per_message - 40 : 0;
      body = core::text::truncate_chars(body, keep) +
             fmt::format("\u2026\n[truncated {} chars]", m.content.size());
    }
    blocks.push_back(fmt::format("### {}\n{}\n\n", label, body));
  }
  std::size_t sum = 0;
  for (const auto& b : blocks) sum += b.size();
  std::size_t first = 0;
  // Whole blocks are dropped from the oldest on, and the newest stays even if it alone exceeds the
  // total. Eight blocks of 700 bytes against 4000 make 5600, so three go and 3500 remain.
  if (blocks.size() > 1 && sum > limits.total) {
    while (blocks.size() - first > 1 && sum > limits.total) sum -= blocks[first++].size();
    std::string out = "### \u2026\n[earlier turns omitted for length]\n\n";
    for (std::size_t i = first; i < blocks.size(); ++i) out += blocks[i];
    return out;
  }
  std::string out;
  for (const auto& b : blocks) out += b;
  if (trim(out).empty()) return std::nullopt;
  return out;
}

bool journal_is_readable(std::string_view session_id) {
  auto path = store::journal_path(session_id);
  if (!path) return false;
  std::error_code ec;
  // With the `error_code` overload a file system error counts as not readable instead of throwing.
  return std::filesystem::is_regular_file(*path, ec);
}

std::string attached_session_title(std::string_view session_id) {
  for (const auto& row : store::load_sessions_index()) {
    if (row.id != session_id) continue;
    const std::string_view title = trim(row.title);
    return title.empty() ? "Untitled" : std::string(title);
  }
  return "Untitled";
}

}  // namespace vorrel::session_attach
