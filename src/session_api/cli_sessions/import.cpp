#include "session_api/cli_sessions/import.hpp"

#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_api/cli_sessions/listing.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"

namespace vorrel::cli_sessions {

namespace fs = std::filesystem;

namespace {

// Two imports of one session must not both create an App session for it.
std::mutex& import_mutex() {
  static std::mutex m;
  return m;
}

std::optional<store::SessionMeta> linked_row(std::string_view id) {
  for (auto& row : store::load_sessions_index())
    if (row.agent_session_id && *row.agent_session_id == id) return row;
  return std::nullopt;
}

// Removes what a failed import created: its row and its folder.
void undo_created_session(const std::string& session_id) {
  (void)store::remove_session_meta(session_id);
  std::error_code ec;
  fs::remove_all(store::session_dir(session_id), ec);
}

std::expected<store::SessionMeta, std::string> import_locked(
    const std::string& id, const std::optional<std::string>& dir,
    const std::optional<std::string>& project_id, std::string_view mode) {
  if (auto linked = linked_row(id)) return *linked;
  fs::path folder;
  if (dir && !dir->empty()) {
    auto root = sessions_root(mode);
    std::error_code ec;
    auto canonical_root = fs::canonical(root, ec);
    if (ec) return std::unexpected("sessions root not available: " + ec.message());
    auto confined = confine_session_dir(canonical_root, *dir, id);
    if (!confined) return std::unexpected(confined.error());
    folder = *confined;
  } else {
    auto found = find_cli_session_dir(id, std::nullopt, mode);
    if (!found) return std::unexpected("CLI session dir not found for " + id);
    folder = *found;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected("not a directory: " + folder.string());
  auto parent_name = folder.parent_path().filename().string();
  auto fallback_cwd =
      core::text::is_valid_utf8(parent_name) ? percent_decode_dir_name(parent_name) : std::string();
  const auto root = sessions_root(mode);
  auto summary = read_session_summary(root, folder / "summary.json", fallback_cwd, id);
  auto history = read_session_bytes(root, folder / "chat_history.jsonl");
  if (!history)
    return std::unexpected("read chat_history: " +
                           std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto messages = parse_chat_history_messages(*history);
  if (!messages) return std::unexpected(messages.error());

  std::optional<std::string> project = project_id;
  if (!project && summary.cwd) {
    for (const auto& p : store::load_projects()) {
      if (same_workspace(p.path, *summary.cwd)) {
        project = p.id;
        break;
      }
    }
  }
  auto created = store::create_session(
      project ? std::optional<std::string_view>(*project) : std::nullopt, summary.title, false);
  if (!created) return std::unexpected(created.error());
  auto t0 = std::chrono::system_clock::now();
  if (auto merged = store_imported_messages(created->id, *messages, t0); !merged) {
    undo_created_session(created->id);
    return std::unexpected(merged.error());
  }
  auto linked = link_agent_session(created->id, id, t0);
  if (!linked) {
    undo_created_session(created->id);
    return std::unexpected(linked.error());
  }
  if (*linked) return **linked;
  created->agent_session_id = id;
  return *created;
}

}  // namespace

std::expected<std::string, std::string> validate_agent_session_id(std::string_view raw) {
  std::string id(core::text::trim_unicode(raw));
  if (id.empty()) return std::unexpected(std::string("empty agent_session_id"));
  if (id.find('\0') != std::string::npos || id.find('/') != std::string::npos ||
      id.find('\\') != std::string::npos || id == "." || id.find("..") != std::string::npos)
    return std::unexpected(std::string("invalid agent_session_id"));
  return id;
}

std::expected<std::vector<CliChatMessage>, std::string> parse_chat_history_messages(
    std::string_view text) {
  std::vector<CliChatMessage> out;
  for (auto raw : core::text::split_lines(text)) {
    auto line = core::text::trim_unicode(raw);
    if (line.empty()) continue;
    auto v = core::json::parse(line);
    if (!v || !v->is_object()) continue;
    auto role = line_role(*v);
    if (!role) continue;
    auto c = v->find("content");
    std::string content = c == v->end() ? std::string() : content_text(*c);
    if (*role == "user") {
      auto prompt = user_prompt_text(*v, content);
      if (!prompt) continue;
      content = std::move(*prompt);
    } else {
      content = std::string(core::text::trim_unicode(content));
      if (content.empty()) continue;
    }
    out.push_back({*role, std::move(content)});
  }
  if (out.empty())
    return std::unexpected(std::string("no user/assistant messages in chat_history.jsonl"));
  return out;
}

std::expected<fs::path, std::string> confine_session_dir(const fs::path& canonical_root,
                                                         const fs::path& candidate,
                                                         std::string_view id) {
  std::error_code ec;
  auto real = fs::canonical(candidate, ec);
  if (ec) return std::unexpected("session dir not found: " + ec.message());
  if (!fs::is_directory(real, ec)) return std::unexpected("not a directory: " + real.string());
  if (real.filename().string() != id) return std::unexpected(std::string(kPathNotAllowed));
  auto rel = real.lexically_relative(canonical_root);
  std::vector<std::string> parts;
  for (const auto& p : rel) parts.push_back(p.string());
  if (parts.size() != 2 || parts[0] == ".." || parts[0] == "." || parts[0].empty() ||
      parts[1] != id)
    return std::unexpected(std::string(kPathNotAllowed));
  return real;
}

std::expected<void, std::string> store_imported_messages(
    std::string_view app_session_id, const std::vector<CliChatMessage>& messages,
    std::chrono::system_clock::time_point at) {
  std::vector<store::ChatMessageStored> stored;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto uuid = store::new_uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    store::ChatMessageStored m;
    m.id = *uuid;
    m.role = messages[i].role;
    m.content = messages[i].content;
    m.created_at = at + std::chrono::milliseconds(i);
    stored.push_back(std::move(m));
  }
  return store::merge_session_messages(app_session_id, stored);
}

std::expected<std::optional<store::SessionMeta>, std::string> link_agent_session(
    std::string_view app_session_id, std::string_view agent_session_id,
    std::chrono::system_clock::time_point at) {
  std::optional<store::SessionMeta> changed;
  auto done = store::update_sessions_index(
      [&](std::vector<store::SessionMeta>& rows) -> std::expected<void, std::string> {
        for (auto& row : rows) {
          if (row.id != app_session_id) continue;
          row.agent_session_id = std::string(agent_session_id);
          row.updated_at = at;
          changed = row;
          break;
        }
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return changed;
}

std::expected<store::SessionMeta, std::string> import_cli_session(
    std::string_view agent_session_id, const std::optional<std::string>& dir,
    const std::optional<std::string>& project_id, std::string_view mode) {
  auto id = validate_agent_session_id(agent_session_id);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(import_mutex());
  return import_locked(*id, dir, project_id, mode);
}

std::expected<std::vector<store::SessionMeta>, std::string> import_all_cli_sessions(
    std::optional<std::uint32_t> limit, std::string_view mode) {
  std::uint32_t cap = std::min<std::uint32_t>(limit.value_or(50), 100);
  auto rows = list_cli_sessions(mode);
  if (!rows) return std::unexpected(rows.error());
  std::vector<store::SessionMeta> imported;
  std::uint32_t attempts = 0;
  for (const auto& row : *rows) {
    if (attempts >= cap) break;
    if (row.already_linked) continue;
    ++attempts;
    auto r = import_cli_session(row.agent_session_id, row.dir, std::nullopt, mode);
    if (r) {
      imported.push_back(std::move(*r));
    } else {
      logging::warn(kLogTarget, "cli import skip " + row.agent_session_id + ": " + r.error());
    }
  }
  return imported;
}

std::expected<void, std::string> delete_cli_session(std::string_view agent_session_id,
                                                    const std::optional<std::string>& dir,
                                                    std::string_view mode) {
  auto id = validate_agent_session_id(agent_session_id);
  if (!id) return std::unexpected(id.error());
  std::error_code ec;
  auto root = fs::canonical(sessions_root(mode), ec);
  if (ec) return std::unexpected("sessions root not available: " + ec.message());
  fs::path candidate;
  std::string given(dir ? core::text::trim_unicode(*dir) : std::string_view{});
  if (!given.empty()) {
    if (given.find('\0') != std::string::npos)
      return std::unexpected(std::string("invalid session dir"));
    candidate = given;
  } else {
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected("CLI session dir not found for " + *id);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!fs::is_directory(it->path(), e2)) continue;
      auto sub = it->path() / *id;
      if (!fs::is_directory(sub, e2)) continue;
      if (!candidate.empty())
        return std::unexpected("ambiguous CLI session dir for " + *id + "; pass dir from list");
      candidate = sub;
    }
    if (candidate.empty()) return std::unexpected("CLI session dir not found for " + *id);
  }
  auto confined = confine_session_dir(root, candidate, *id);
  if (!confined) return std::unexpected(confined.error());
  fs::remove_all(*confined, ec);
  if (ec) return std::unexpected("delete failed: " + ec.message());
  logging::info("session", "deleted on-disk CLI session under VORREL_HOME",
                {logging::field("agent", std::string(agent_session_id)),
                 logging::field("dir", confined->string())});
  return {};
}

}  // namespace vorrel::cli_sessions
