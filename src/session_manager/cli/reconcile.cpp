#include "session_manager/cli/reconcile.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/cli/transcript.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::cli_sessions {
namespace {

using Json = nlohmann::json;
using core::text::trim_unicode;

constexpr std::size_t kExcerptChars = 400;
constexpr std::size_t kOutputChars = 20000;

std::string_view trim_leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    if (!core::text::is_unicode_space(core::text::decode_utf8_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_trailing_space(std::string_view s) {
  const auto inner = trim_unicode(s);
  if (inner.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(inner.data() - s.data()) + inner.size());
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto* value = member(object, key)) return value;
  return nullptr;
}

std::optional<std::string> trimmed_non_empty(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto text = std::string(trim_unicode(value->get<std::string>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// "7→x" and "7->x" (one digit, blanks allowed around) become "x"; other lines stay.
std::string tool_body(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : core::text::split_lines(text)) {
    std::string_view kept = line;
    const auto t = trim_leading_space(line);
    if (!t.empty() && t[0] >= '0' && t[0] <= '9') {
      const auto rest = trim_leading_space(t.substr(1));
      if (rest.starts_with("→"))
        kept = rest.substr(std::string_view("→").size());
      else if (rest.starts_with("->"))
        kept = rest.substr(2);
    }
    if (!first) out.push_back('\n');
    out += kept;
    first = false;
  }
  return std::string(trim_trailing_space(out));
}

std::string tool_display(const CliToolInfo* info, std::string_view text) {
  if (info && !info->label.empty() && info->label != "tool") return info->label;
  if (info && !info->name.empty() && info->name != "tool") return info->name;
  for (auto line : core::text::split_lines(text)) {
    const auto t = trim_unicode(line);
    if (t.empty()) continue;
    return t.size() >= 5 ? std::string(t) : std::string("tool");
  }
  return "tool";
}

store::ChatMessageStored created_message(std::string id, std::string role, std::string content,
                                         const ReconcileContext& context, std::uint32_t n) {
  store::ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = context.started_at + std::chrono::milliseconds(n);
  return m;
}

struct Merge {
  std::vector<store::ChatMessageStored>& journal;
  const ReconcileContext& context;
  std::uint32_t changed = 0;
  std::optional<std::size_t> anchor;

  void tool_step(const CliTranscriptEntry& entry, const CliToolInfos& infos) {
    const auto& call_id = *entry.tool_call_id;
    const std::string id = "tool-" + call_id;
    auto text = tool_step_text(entry, infos);
    auto it = std::find_if(journal.begin(), journal.end(),
                           [&](const store::ChatMessageStored& m) { return m.id == id; });
    if (it != journal.end()) {
      if (context.prefer_second && context.prefer_second(it->content, text)) {
        it->content = std::move(text);
        it->marker = "tool_step";
        ++changed;
      }
      return;
    }
    auto message = created_message(id, "tool", std::move(text), context, changed);
    message.marker = "tool_step";
    const std::size_t at = anchor ? *anchor + 1 : journal.size();
    journal.insert(journal.begin() + static_cast<std::ptrdiff_t>(at), std::move(message));
    anchor = at;
    ++changed;
  }

  void assistant(std::string_view t) {
    std::optional<std::size_t> candidate;
    for (std::size_t i = 0; i < journal.size(); ++i) {
      const auto& m = journal[i];
      if (m.role != "assistant" || m.is_error) continue;
      const auto c = trim_unicode(m.content);
      if (c.empty()) continue;
      if (c.find(t) != std::string_view::npos) {
        anchor = i;
        return;
      }
      if (t.starts_with(c) && t.size() > c.size() &&
          (!candidate || journal[*candidate].content.size() < c.size()))
        candidate = i;
    }
    if (candidate) {
      journal[*candidate].content = std::string(t);
      anchor = candidate;
    } else {
      journal.push_back(
          created_message(context.new_message_id ? context.new_message_id() : std::string(),
                          "assistant", std::string(t), context, changed));
      anchor = journal.size() - 1;
    }
    ++changed;
  }
};

std::uint32_t repair_attachments(std::vector<store::ChatMessageStored>& journal,
                                 const std::vector<CliTranscriptEntry>& entries) {
  std::vector<const CliTranscriptEntry*> unused;
  for (const auto& e : entries)
    if (e.role == "user") unused.push_back(&e);
  std::uint32_t repaired = 0;
  for (auto& m : journal) {
    if (m.role != "user" || (m.attachments && !m.attachments->empty())) continue;
    const auto a = text_without_references(m.content);
    for (auto it = unused.begin(); it != unused.end(); ++it) {
      auto refs = split_message_references((*it)->text);
      if (refs.attachments.empty()) continue;
      const auto b = std::string(trim_unicode(refs.text));
      const bool match = (a.empty() && b.empty()) ||
                         (!a.empty() && !b.empty() && (a.starts_with(b) || b.starts_with(a)));
      if (!match) continue;
      m.attachments = std::move(refs.attachments);
      unused.erase(it);
      ++repaired;
      break;
    }
  }
  return repaired;
}

std::vector<Json> lines_of(const std::filesystem::path& root, const std::filesystem::path& file) {
  auto text = read_session_file(root, file);
  return text ? transcript_lines(*text) : std::vector<Json>{};
}

}  // namespace

CliToolInfos tool_infos_from_updates(const std::vector<Json>& lines) {
  CliToolInfos infos;
  for (const auto& line : lines) {
    const Json* params = member(line, "params");
    const Json* update = params ? member(*params, "update") : nullptr;
    if (!update || !update->is_object() || update->empty()) continue;
    const Json* kind = member(*update, "sessionUpdate");
    if (!kind || !kind->is_string() || kind->get<std::string>() != "tool_call") continue;
    auto key = trimmed_non_empty(member(*update, "toolCallId"));
    if (!key) continue;
    const Json* meta = member(*update, "_meta");
    const Json* tool = meta ? member(*meta, "zentari/tool") : nullptr;
    if (tool && !tool->is_object()) tool = nullptr;
    const Json* name_value = tool ? member(*tool, "name") : nullptr;
    if (!name_value) name_value = first_present(*update, {"toolName", "tool_name", "title"});
    CliToolInfo info;
    if (name_value && name_value->is_string())
      info.name = std::string(trim_unicode(name_value->get<std::string>()));
    auto label = tool ? trimmed_non_empty(member(*tool, "label")) : std::nullopt;
    info.label = label ? *label : info.name;
    info.input_preview = tool_input_preview(*update);
    infos.insert_or_assign(*key, std::move(info));
  }
  return infos;
}

CliToolInfos tool_infos_from_events(const std::vector<Json>& lines) {
  CliToolInfos infos;
  for (const auto& line : lines) {
    const Json* type = member(line, "type");
    if (!type || !type->is_string()) continue;
    const auto kind = type->get<std::string>();
    if (kind != "tool_started" && kind != "tool_completed") continue;
    auto name = trimmed_non_empty(first_present(line, {"tool_name", "toolName"}));
    auto id = trimmed_non_empty(first_present(line, {"tool_call_id", "toolCallId"}));
    if (!name || !id) continue;
    infos.insert_or_assign(*id, CliToolInfo{*name, *name, std::nullopt});
  }
  return infos;
}

std::vector<CliTranscriptEntry> transcript_entries(const std::vector<Json>& lines) {
  std::vector<CliTranscriptEntry> entries;
  for (const auto& line : lines) {
    const Json* role = member(line, "role");
    if (!role || !role->is_string()) continue;
    const auto kind = role->get<std::string>();
    const Json* content = member(line, "content");
    const auto text = content ? content_text(*content) : std::string();
    if (kind == "user") {
      if (auto prompt = user_prompt_text(line, text))
        entries.push_back({"user", std::move(*prompt), std::nullopt});
    } else if (kind == "assistant") {
      auto answer = std::string(trim_unicode(text));
      if (!answer.empty()) entries.push_back({"assistant", std::move(answer), std::nullopt});
    } else if (kind == "tool_result") {
      const Json* id = first_present(line, {"tool_call_id", "toolCallId"});
      std::string call_id = id && id->is_string() ? id->get<std::string>() : std::string();
      entries.push_back({"tool", std::string(trim_unicode(text)), std::move(call_id)});
    }
  }
  return entries;
}

std::string tool_step_text(const CliTranscriptEntry& entry, const CliToolInfos& infos) {
  const CliToolInfo* info = nullptr;
  if (entry.tool_call_id)
    if (auto it = infos.find(*entry.tool_call_id); it != infos.end()) info = &it->second;
  std::string out = "tool_step|completed|" + (info ? info->name : std::string()) + "|" +
                    tool_display(info, entry.text);
  if (info && info->input_preview && !trim_unicode(*info->input_preview).empty())
    out += "\ninput:" + core::text::truncate_chars(*info->input_preview, kExcerptChars);
  const auto body = tool_body(entry.text);
  if (!body.empty()) out += "\n" + core::text::truncate_chars(body, kExcerptChars);
  if (core::text::char_count(body) > kExcerptChars)
    out += "\n\x01output\n" + core::text::truncate_chars(body, kOutputChars);
  return out;
}

Reconciled reconcile_messages(std::vector<store::ChatMessageStored> journal,
                              const std::vector<CliTranscriptEntry>& entries,
                              const CliToolInfos& infos, const ReconcileContext& context) {
  Merge merge{journal, context};
  if (!journal.empty()) merge.anchor = journal.size() - 1;
  for (const auto& entry : entries) {
    if (entry.role == "tool" && entry.tool_call_id && !entry.tool_call_id->empty())
      merge.tool_step(entry, infos);
    else if (entry.role == "assistant" && !trim_unicode(entry.text).empty())
      merge.assistant(trim_unicode(entry.text));
  }
  Reconciled out;
  out.changed = merge.changed;
  out.repaired = repair_attachments(journal, entries);
  out.journal = std::move(journal);
  return out;
}

std::expected<std::uint32_t, std::string> reconcile_journal(std::string_view session_id,
                                                            std::string_view agent_session_id,
                                                            const std::optional<std::string>& cwd,
                                                            std::string_view session_data_mode,
                                                            const PreferSecond& prefer_second) {
  auto folder = find_cli_session_dir(agent_session_id, cwd, session_data_mode);
  if (!folder) return std::unexpected(std::string("agent session folder not found"));
  const auto root = cli_sessions_root(session_data_mode);
  auto history = read_session_file(root, *folder / "chat_history.jsonl");
  if (!history) return 0u;

  auto infos = tool_infos_from_updates(lines_of(root, *folder / "updates.jsonl"));
  if (infos.empty()) infos = tool_infos_from_events(lines_of(root, *folder / "events.jsonl"));
  const auto entries = transcript_entries(transcript_lines(*history));
  if (entries.empty()) return 0u;

  auto journal = store::load_messages(session_id);
  ReconcileContext context{core::clock().now(),
                           [] {
                             auto id = store::new_uuid_v4();
                             return id ? *id : std::string();
                           },
                           prefer_second};
  auto result = reconcile_messages(std::move(journal), entries, infos, context);
  const auto total = result.total();
  if (total == 0) return 0u;
  if (auto merged = store::merge_session_messages(session_id, result.journal); !merged)
    return std::unexpected(merged.error());
  logging::info(kLogTarget, "reconciled App journal from agent chat_history",
                {logging::field("session", session_id), logging::field("agent", agent_session_id),
                 logging::field("changed", total)});
  return total;
}

std::uint32_t reconcile_journal_from_cli(std::string_view session_id,
                                         const PreferSecond& prefer_second) {
  auto place = agent_session_place(session_id);
  if (!place) return 0;
  const store::SessionMeta& row = place->row;
  if (row.fork_agent_session && row.fork_rewind_prompt_index) return 0;
  auto count = reconcile_journal(session_id, *row.agent_session_id, place->cwd,
                                 place->session_data_mode, prefer_second);
  return count ? *count : 0;
}

}  // namespace vorrel::session_manager::cli_sessions
