#include "accounts/transcript.hpp"

#include <cerrno>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "store/journal.hpp"
#include "store/session_records.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::transcript {

namespace {

using nlohmann::json;
namespace text = core::text;

constexpr auto kMarkdownFailure =
    "Could not parse transcript. Use JSON messages array or markdown ## User / ## Assistant "
    "sections.";

std::string flatten(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& part : value) {
    const json* piece = nullptr;
    if (part.is_string())
      piece = &part;
    else if (part.is_object() && part.contains("text") && part["text"].is_string())
      piece = &part["text"];
    if (!piece) continue;
    if (!first) out += "\n";
    out += piece->get<std::string>();
    first = false;
  }
  return out;
}

// A role header's text, or nothing.
std::optional<std::string> header_role(std::string_view trimmed) {
  std::string_view candidate;
  if (trimmed.starts_with("### "))
    candidate = trimmed.substr(4);
  else if (trimmed.starts_with("## "))
    candidate = trimmed.substr(3);
  else if (trimmed.starts_with("# "))
    candidate = trimmed.substr(2);
  else if (trimmed.size() >= 4 && trimmed.starts_with("**") && trimmed.ends_with("**"))
    candidate = trimmed.substr(2, trimmed.size() - 4);
  else
    return std::nullopt;
  auto name = text::ascii_lower(text::trim_unicode(candidate));
  static const char* kNames[] = {"me",    "ai",    "bot",   "user",     "vorrel",
                                 "human", "model", "agent", "assistant"};
  bool is_role = name.starts_with("user") || name.starts_with("assistant");
  for (const char* n : kNames) is_role = is_role || name == n;
  if (!is_role) return std::nullopt;
  bool user = name.find("user") != std::string::npos || name.find("human") != std::string::npos ||
              name == "me";
  return std::string(user ? "user" : "assistant");
}

struct Prefix {
  std::string_view text;
  std::size_t min_len;
  const char* role;
};

Messages markdown_messages(std::string_view source) {
  Messages out;
  std::optional<std::string> role;
  std::vector<std::string> lines;
  static const Prefix kPrefixes[] = {{"User:", 5, "user"},
                                     {"user:", 5, "user"},
                                     {"Human:", 6, "user"},
                                     {"Assistant:", 10, "assistant"},
                                     {"assistant:", 10, "assistant"},
                                     {"Vorrel:", 0, "assistant"},
                                     {"AI:", 3, "assistant"}};
  std::size_t start = 0;
  while (start <= source.size()) {
    auto end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    auto trimmed = text::trim_unicode(line);
    if (auto header = header_role(trimmed)) {
      flush_markdown_section(role, lines, out);
      role = *header;
      continue;
    }
    bool matched = false;
    for (const auto& p : kPrefixes) {
      if (!trimmed.starts_with(p.text) || trimmed.size() < p.min_len) continue;
      flush_markdown_section(role, lines, out);
      role = p.role;
      auto rest = text::trim_unicode(trimmed.substr(p.text.size()));
      if (!rest.empty()) lines.emplace_back(rest);
      matched = true;
      break;
    }
    if (matched) continue;
    if (role) lines.emplace_back(line);
    if (end == source.size()) break;
  }
  flush_markdown_section(role, lines, out);
  return out;
}

std::expected<Messages, std::string> from_markdown(std::string_view trimmed) {
  auto messages = markdown_messages(trimmed);
  if (messages.empty()) return std::unexpected(kMarkdownFailure);
  return messages;
}

std::expected<Messages, std::string> from_array_text(std::string_view trimmed) {
  auto parsed = core::json::parse(trimmed);
  if (!parsed) return std::unexpected("invalid JSON: " + parsed.error());
  const json& value = *parsed;
  if (!value.is_array()) return std::unexpected("JSON root must be an array of messages");
  // The strict form: every element an object with text `role` and `content`.
  bool strict = std::all_of(value.begin(), value.end(), [](const json& e) {
    return e.is_object() && e.contains("role") && e["role"].is_string() && e.contains("content") &&
           e["content"].is_string();
  });
  if (strict) {
    Messages out;
    for (const auto& e : value)
      if (auto m = normalize_transcript_message(e["role"].get<std::string>(),
                                                e["content"].get<std::string>()))
        out.push_back(std::move(*m));
    if (out.empty()) return std::unexpected("JSON array had no user/assistant messages");
    return out;
  }
  return messages_from_json_array(value);
}

std::expected<Messages, std::string> from_object_text(std::string_view trimmed) {
  auto value = json::parse(trimmed, nullptr, false);
  if (value.is_object() && !value.empty()) {
    for (const char* key : {"messages", "conversation", "items"}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      if (it->is_array()) return messages_from_json_array(*it);
      break;
    }
  }
  return from_markdown(trimmed);
}

std::expected<std::vector<store::ChatMessageStored>, std::string> stored_messages(
    const Messages& messages, store::TimePoint now) {
  std::vector<store::ChatMessageStored> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    auto id = store::new_uuid_v4();
    if (!id) return std::unexpected(id.error());
    store::ChatMessageStored s;
    s.id = std::move(*id);
    s.role = m.role;
    s.content = m.content;
    s.created_at = now;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::optional<ImportedMessage> normalize_transcript_message(std::string_view role,
                                                            std::string_view content) {
  auto body = text::trim_unicode(content);
  if (body.empty()) return std::nullopt;
  auto name = text::ascii_lower(text::trim_unicode(role));
  if (name.empty()) return std::nullopt;
  if (name == "user" || name == "human" || name == "me" || name == "prompt")
    return ImportedMessage{"user", std::string(body)};
  if (name == "assistant" || name == "ai" || name == "bot" || name == "vorrel" || name == "model" ||
      name == "agent")
    return ImportedMessage{"assistant", std::string(body)};
  return std::nullopt;
}

std::expected<Messages, std::string> messages_from_json_array(const json& elements) {
  Messages out;
  for (const auto& e : elements) {
    if (!e.is_object()) continue;
    const json* role = e.contains("role")     ? &e["role"]
                       : e.contains("author") ? &e["author"]
                                              : nullptr;
    std::string role_text = role && role->is_string() ? role->get<std::string>() : "";
    std::string content;
    for (const char* key : {"content", "text", "message"}) {
      if (!e.contains(key)) continue;
      content = flatten(e[key]);
      break;
    }
    if (auto m = normalize_transcript_message(role_text, content)) out.push_back(std::move(*m));
  }
  if (out.empty()) return std::unexpected("No user/assistant messages found in JSON");
  return out;
}

void flush_markdown_section(const std::optional<std::string>& role, std::vector<std::string>& lines,
                            Messages& out) {
  if (role) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += "\n";
      joined += lines[i];
    }
    if (auto m = normalize_transcript_message(*role, joined)) out.push_back(std::move(*m));
  }
  lines.clear();
}

std::expected<std::string, std::string> read_transcript_file(const std::filesystem::path& path) {
  // A pipe or a device is never opened for reading: it could hold the caller or never end.
  auto fd = core::fs::open_regular_file(path);
  if (!fd && fd.error().not_regular()) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      return std::unexpected(core::fs::error_text(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  if (!fd) return std::unexpected(fd.error().text);
  auto bytes = core::fs::read_up_to(fd->get(), kMaxTranscriptFileBytes + 1);
  if (!bytes) return std::unexpected(core::fs::error_text(bytes.error()));
  if (bytes->size() > kMaxTranscriptFileBytes)
    return std::unexpected(std::string("file is larger than 16 MiB"));
  return std::move(*bytes);
}

std::expected<Messages, std::string> parse_transcript(std::string_view source) {
  auto trimmed = text::trim_unicode(source);
  if (trimmed.empty()) return std::unexpected("empty transcript");
  if (trimmed.front() == '[') return from_array_text(trimmed);
  if (trimmed.front() == '{') return from_object_text(trimmed);
  return from_markdown(trimmed);
}

std::string transcript_title(const std::optional<std::string>& title, const Messages& messages) {
  if (title) {
    auto t = text::trim_unicode(*title);
    if (!t.empty()) return std::string(t);
  }
  for (const auto& m : messages) {
    if (m.role != "user") continue;
    auto first = m.content.substr(0, m.content.find('\n'));
    auto line = text::trim_unicode(first);
    if (text::char_count(line) <= 40) return std::string(line);
    return text::truncate_chars(line, 40) + "…";
  }
  return "Imported chat";
}

std::expected<store::SessionMeta, std::string> import_transcript(
    std::string_view source, const std::optional<std::string>& title,
    const std::optional<std::string>& project_id) {
  auto messages = parse_transcript(source);
  if (!messages) return std::unexpected(messages.error());
  auto name = transcript_title(title, *messages);
  auto meta = store::create_session(
      project_id ? std::optional<std::string_view>(*project_id) : std::nullopt, name, false);
  if (!meta) return std::unexpected(meta.error());
  const auto now = core::clock().now();
  auto stored = stored_messages(*messages, now);
  if (stored) {
    if (auto merged = store::merge_session_messages(meta->id, *stored); !merged)
      stored = std::unexpected(merged.error());
  }
  if (!stored) {
    // The chat lands whole or not at all: an empty chat would look like a finished import.
    (void)store::delete_session(meta->id);
    return std::unexpected(stored.error());
  }
  meta->updated_at = now;
  (void)store::upsert_session_meta(*meta);
  return *meta;
}

}  // namespace vorrel::transcript
