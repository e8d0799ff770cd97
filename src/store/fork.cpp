#include "store/fork.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/session_id.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;

namespace {

// The temporary file of a replacement of `name` that its writer did not live to rename:
// "." + name + ".tmp-<pid>-<n>".
bool is_unrenamed_write_of(const fs::path& entry, const std::string& name) {
  const std::string file = entry.filename().string();
  const std::string prefix = "." + name + ".tmp-";
  if (!file.starts_with(prefix)) return false;
  const std::string_view rest = std::string_view(file).substr(prefix.size());
  const std::size_t dash = rest.find('-');
  auto digits = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) &&
         digits(rest.substr(dash + 1));
}

// What a fork killed before its messages were in place leaves: the chat's folder holding the
// journal's lock file, empty, and at most the journal's temporary files that were never renamed;
// or the folder alone, when it was killed before it took the lock. Answers those files, the lock
// last (none for the bare folder); nothing when the folder holds anything else. Links are never
// followed.
std::optional<std::vector<fs::path>> cut_short_write(const fs::path& dir, const fs::path& journal,
                                                     const fs::path& lock) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return std::nullopt;
  std::vector<fs::path> files;
  bool has_lock = false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!fs::is_regular_file(fs::symlink_status(entry, ec)) || ec) return std::nullopt;
    if (entry.filename() == lock.filename()) {
      if (fs::file_size(entry, ec) != 0 || ec) return std::nullopt;
      has_lock = true;
    } else if (is_unrenamed_write_of(entry, journal.filename().string())) {
      files.push_back(entry);
    } else {
      return std::nullopt;
    }
  }
  if (ec) return std::nullopt;
  // The journal is written under its lock: a temporary file without it is no fork's.
  if (!has_lock) return files.empty() ? std::optional(files) : std::nullopt;
  files.push_back(lock);
  return files;
}

}  // namespace

std::string fork_title(std::string_view source_title) {
  std::string_view base = core::text::trim(source_title);
  if (base.empty()) base = "chat";
  // Eight matching bytes of ASCII are eight characters, so a byte comparison is enough.
  if (base.size() >= 8 && core::text::iequals_ascii(base.substr(0, 8), "fork of ")) {
    return std::string(base);
  }
  return "Fork of " + std::string(base);
}

std::expected<SessionMeta, std::string> session_fork(std::string_view source_id,
                                                     std::optional<std::uint32_t> through_prompt,
                                                     std::optional<std::string_view> title,
                                                     bool fork_agent_session) {
  const auto rows = load_sessions_index();
  auto source_it = std::find_if(rows.begin(), rows.end(),
                                [&](const SessionMeta& r) { return r.id == source_id; });
  if (source_it == rows.end()) {
    return std::unexpected("session not found: " + core::limits::quoted(source_id));
  }
  const SessionMeta& source = *source_it;
  // The source id names the folder the messages are read from.
  if (auto ok = check_session_id(source.id); !ok) return std::unexpected(ok.error());

  auto messages = load_messages(source.id);
  if (through_prompt) {
    auto cut = messages_through_prompt(messages, *through_prompt);
    if (!cut) return std::unexpected(cut.error());
    messages = std::move(*cut);
  }

  std::string chosen_title;
  if (title && !core::text::trim(*title).empty()) {
    chosen_title = std::string(core::text::trim(*title));
  } else {
    chosen_title = fork_title(source.title);
  }

  auto made = new_session_meta(source.project_id, chosen_title, false);
  if (!made) return std::unexpected(made.error());

  SessionMeta row = *made;
  row.project_id = source.project_id;
  row.model_id = source.model_id;
  row.effort = source.effort;
  row.mode = source.mode;
  row.permission_policy = source.permission_policy;
  row.worktree_path = source.worktree_path;
  row.worktree_branch = source.worktree_branch;
  row.plugin_dirs = source.plugin_dirs;
  row.extra_rules = source.extra_rules;
  row.system_prompt_override = source.system_prompt_override;
  row.max_agent_turns = source.max_agent_turns;
  row.is_worktree_session = source.is_worktree_session;
  row.no_ask_user = source.no_ask_user;
  row.ssh_alias = source.ssh_alias;
  row.ssh_path = source.ssh_path;
  row.agent_session_id.reset();
  row.fork_agent_session = false;
  row.fork_rewind_prompt_index.reset();
  if (fork_agent_session && source.agent_session_id) {
    const std::string_view agent_id = core::text::trim(*source.agent_session_id);
    if (!agent_id.empty()) {
      row.agent_session_id = std::string(agent_id);
      row.fork_agent_session = true;
      row.fork_rewind_prompt_index = through_prompt;
    }
  }
  row.updated_at = core::clock().now();
  row.archived = row.pinned = row.scheduled = false;
  row.json_schema.reset();

  // The messages are written before the row: a fork is listed only once it holds them, so one cut
  // short (a kill, a full disk) leaves no empty chat in the list.
  const std::string prefix = fmt::format("fork-{}-", row.id.substr(0, 8));
  for (std::size_t i = 0; i < messages.size(); ++i) messages[i].id = prefix + std::to_string(i);
  (void)ensure_general_workspace_dir();
  std::error_code ec;
  fs::create_directories(session_dir(row.id), ec);
  if (ec) return std::unexpected(store_lock::os_error_text(ec.value()));
  if (auto merged = merge_session_messages(row.id, messages); !merged) {
    return std::unexpected(merged.error());
  }
  if (auto stored = upsert_session_meta(row); !stored) return std::unexpected(stored.error());
  return row;
}

std::size_t remove_unlisted_fork_leftovers() {
  std::set<std::string, std::less<>> listed;
  for (const auto& row : load_sessions_index()) listed.insert(row.id);
  std::vector<std::string> unlisted;
  std::error_code ec;
  for (fs::directory_iterator it(app_data_root() / "sessions", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string id = it->path().filename().string();
    if (is_valid_session_id(id) && !listed.contains(id)) unlisted.push_back(std::move(id));
  }
  std::size_t removed = 0;
  for (const auto& id : unlisted) {
    const fs::path dir = session_dir(id);
    auto journal = journal_path(id);
    if (!journal) continue;
    const fs::path lock = store_lock::lock_path_for(*journal);
    const auto found = cut_short_write(dir, *journal, lock);
    if (!found) continue;
    // The bare folder goes only while it is empty; a fork that takes its lock after this makes
    // the folder again.
    if (found->empty()) {
      if (fs::remove(dir, ec) && !ec) ++removed;
      continue;
    }
    // Held: a fork of another process is writing this folder's messages right now.
    auto guard = store_lock::try_acquire(*journal);
    if (!guard) continue;
    const auto files = cut_short_write(dir, *journal, lock);
    if (!files) continue;
    bool all = true;
    for (const auto& file : *files) all = fs::remove(file, ec) && !ec && all;
    // Only an empty folder is removed: whatever appeared in it meanwhile keeps it.
    if (all && fs::remove(dir, ec) && !ec) ++removed;
  }
  return removed;
}

}  // namespace vorrel::store
