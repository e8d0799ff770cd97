/*
 * Builds session rows by walking two directory levels, the working-directory folders under the
 * sessions root and the session folders inside them, and reading each summary leniently. The full
 * listing and the lookup for one working directory both build the map of linked App sessions
 * first, hand folders to one shared collector that appends to the caller's vector, and then sort
 * newest first. No state is kept here between calls. A missing sessions root means no sessions,
 * while a root that exists but cannot be opened is an error.
 */
#include "session_api/cli_sessions/listing.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/time.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::cli_sessions {

namespace fs = std::filesystem;

namespace {

// What was usable in a summary file. An absent member means that its key was missing or null, or
// that the whole file was refused.
struct SummaryFile {
  std::optional<std::string> cwd, session_summary, generated_title, created_at, updated_at,
      last_active_at;
  std::optional<std::uint32_t> num_messages, num_chat_messages;
};

// False only for a value of the wrong type. A missing key or a null returns true and leaves `out`
// untouched, which lets the caller tell absent from malformed.
bool read_opt_string(const core::json::Json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Same contract as for strings, plus a range check: 4294967295 is stored, while 4294967296, -1 and
// 3.5 return false.
bool read_opt_count(const core::json::Json& o, const char* key, std::optional<std::uint32_t>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) {
    if (!it->is_number_integer()) return false;
    // The sign has to be tested before the unsigned read below, which would turn a negative number
    // into a huge one.
    if (it->get<std::int64_t>() < 0) return false;
  }
  auto v = it->get<std::uint64_t>();
  if (v > 0xffffffffULL) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// All or nothing: a duplicate key, an `info` that is no object or one field of the wrong type
// gives an empty result, even when other fields were already read.
SummaryFile parse_summary(const fs::path& root, const fs::path& path) {
  auto text = read_session_bytes(root, path);
  if (!text) return {};
  auto v = core::json::parse(*text, {.reject_duplicate_keys = true});
  if (!v || !v->is_object()) return {};
  SummaryFile s;
  auto info = v->find("info");
  if (info != v->end() && !info->is_null()) {
    if (!info->is_object()) return {};
    // Read for its type check alone; the value is dropped, and rows take their id from the folder
    // name.
    std::optional<std::string> id;
    if (!read_opt_string(*info, "id", id) || !read_opt_string(*info, "cwd", s.cwd)) return {};
  }
  if (!read_opt_string(*v, "session_summary", s.session_summary) ||
      !read_opt_string(*v, "generated_title", s.generated_title) ||
      !read_opt_string(*v, "created_at", s.created_at) ||
      !read_opt_string(*v, "updated_at", s.updated_at) ||
      !read_opt_string(*v, "last_active_at", s.last_active_at) ||
      !read_opt_count(*v, "num_messages", s.num_messages) ||
      !read_opt_count(*v, "num_chat_messages", s.num_chat_messages))
    return {};
  return s;
}

// Empty for a name that is not valid UTF-8; the collector skips session folders with an empty
// name, so such bytes never reach a row.
std::string name_text(const fs::path& p) {
  auto n = p.filename().string();
  return core::text::is_valid_utf8(n) ? n : std::string();
}

}  // namespace

LinkMap build_link_map() {
  LinkMap links;
  // Rows without an agent session id, or with an empty one, are unlinked and must not become a
  // key.
  for (const auto& row : store::load_sessions_index())
    if (row.agent_session_id && !row.agent_session_id->empty())
      links[*row.agent_session_id] = row.id;
  return links;
}

CliSessionSummary read_session_summary(const fs::path& root, const fs::path& summary_path,
                                       std::string_view fallback_cwd, std::string_view id) {
  auto f = parse_summary(root, summary_path);
  CliSessionSummary s;
  // The choice is made on presence, not on content: a generated title that is present but blank
  // leads to the id title, without a look at `session_summary`.
  std::optional<std::string> chosen = f.generated_title ? f.generated_title : f.session_summary;
  if (chosen && !core::text::trim_unicode(*chosen).empty())
    s.title = *chosen;
  else
    s.title = "CLI " + core::text::truncate_chars(id, 8);
  // Last activity is preferred to the update time and that to the creation time. With none of them
  // the current time is used, which places the session near the top of a newest-first list.
  if (f.last_active_at)
    s.updated_at = *f.last_active_at;
  else if (f.updated_at)
    s.updated_at = *f.updated_at;
  else if (f.created_at)
    s.updated_at = *f.created_at;
  else
    s.updated_at = core::time::now_rfc3339(core::time::UtcSuffix::Offset);
  if (f.cwd && !f.cwd->empty())
    s.cwd = f.cwd;
  else if (!fallback_cwd.empty())
    s.cwd = std::string(fallback_cwd);
  // The chat count wins whenever it is present, even as 0; the total count is only its substitute.
  s.num_messages = f.num_chat_messages ? *f.num_chat_messages : f.num_messages.value_or(0);
  return s;
}

void collect_sessions_in_dir(const fs::path& root, const fs::path& folder,
                             std::string_view cwd_text, std::string_view home_text,
                             const LinkMap& links, std::vector<CliSessionListItem>& out) {
  std::error_code ec;
  // The error-code forms keep a folder that cannot be read from throwing: the loop ends and the
  // rows gathered so far stay in `out`.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Refers to the iterator's current entry, so it must not be used after the increment; the row
    // stores copies.
    const auto& dir = it->path();
    // A folder (or the working directory's folder it is in) that leads out of the root is none.
    if (!session_folder_inside(root, dir)) continue;
    auto name = name_text(dir);
    if (name.empty() || name.starts_with(".")) continue;
    // Either file is enough to make a folder a session. With only the chat history, the row gets
    // its title from the id and its working directory from `cwd_text`.
    if (!session_file_inside(root, dir / "summary.json") &&
        !session_file_inside(root, dir / "chat_history.jsonl"))
      continue;
    auto summary = read_session_summary(root, dir / "summary.json", cwd_text, name);
    CliSessionListItem row;
    row.agent_session_id = name;
    row.title = std::move(summary.title);
    row.cwd = std::move(summary.cwd);
    row.updated_at = std::move(summary.updated_at);
    row.dir = dir.string();
    row.num_messages = summary.num_messages;
    if (auto link = links.find(name); link != links.end()) {
      row.already_linked = true;
      row.app_session_id = link->second;
    }
    row.source_home = std::string(home_text);
    out.push_back(std::move(row));
  }
}

std::expected<std::vector<CliSessionListItem>, std::string> list_cli_sessions(
    std::string_view mode) {
  auto home = store::agent_home_dir(mode);
  auto root = sessions_root(mode);
  std::vector<CliSessionListItem> rows;
  if (!is_dir(root)) return rows;
  auto links = build_link_map();
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected(ec.message());
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Stray files directly under the root are passed over.
    if (!is_dir(it->path())) continue;
    auto name = name_text(it->path());
    collect_sessions_in_dir(root, it->path(), percent_decode_dir_name(name), home.string(), links,
                            rows);
  }
  // Stable, so that rows with equal times keep the order in which the folders were read.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  // Cutting has to follow the sort, otherwise the rows dropped would depend on directory order and
  // not on age.
  if (rows.size() > kMaxListedSessions) rows.resize(kMaxListedSessions);
  return rows;
}

std::expected<std::optional<CliSessionListItem>, std::string> find_latest_for_cwd(
    std::string_view raw_cwd, std::string_view mode) {
  std::string cwd(core::text::trim_unicode(raw_cwd));
  if (cwd.empty()) return std::nullopt;
  auto home = store::agent_home_dir(mode);
  auto root = sessions_root(mode);
  if (!is_dir(root)) return std::nullopt;
  auto links = build_link_map();
  std::vector<CliSessionListItem> rows;
  // The exact spelling is tried before the normalized one: for "C:\Work\" first the folder encoded
  // from that text, then the one encoded from "c:/work". The first that yields a row ends the
  // search, which spares the full scan below.
  for (const auto& name : {percent_encode_cwd(cwd), percent_encode_cwd(path_key(cwd))}) {
    if (is_dir(root / name))
      collect_sessions_in_dir(root, root / name, cwd, home.string(), links, rows);
    if (!rows.empty()) break;
  }
  if (rows.empty()) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected(ec.message());
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (!is_dir(it->path())) continue;
      auto decoded = percent_decode_dir_name(name_text(it->path()));
      // Collected apart from `rows`, because a folder whose name does not match may still hold
      // sessions whose own `cwd` does.
      std::vector<CliSessionListItem> found;
      collect_sessions_in_dir(root, it->path(), decoded, home.string(), links, found);
      // Compared by key, so a folder name that differs only in ASCII case, slash direction or
      // trailing slashes still counts.
      bool folder_matches = same_workspace(decoded, cwd);
      for (auto& r : found)
        if (folder_matches || (r.cwd && same_workspace(*r.cwd, cwd))) rows.push_back(std::move(r));
    }
  }
  if (rows.empty()) return std::nullopt;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return rows.front();
}

core::json::OrderedJson to_json(const CliSessionListItem& r) {
  return core::records::to_json(r);
}

}  // namespace vorrel::cli_sessions
