/*
 * Locates an agent session's folder below the sessions root, reads files from it, and reduces
 * transcript lines to displayable text. The path checks all end in resolved_inside, which compares
 * fully resolved paths; a read then passes through session_file_inside and open_without_links, so
 * what gets opened is the resolved path and not the one asked for. The text functions touch no
 * files: lines become JSON objects, their content is flattened to a string, and injected turns and
 * file references are then taken out. Failures come back as an empty optional, without a reason.
 */
#include "session_manager/cli/transcript.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/session_id.hpp"

namespace vorrel::session_manager::cli_sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using core::text::trim_unicode;

bool is_dir_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The resolved path when it lies inside the resolved root.
std::optional<fs::path> resolved_inside(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  // `canonical` needs an existing path, so a missing root or target ends here with none.
  auto real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto real = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  // Compared part by part: for root /h/sessions the path /h/sessions-old gives "../sessions-old"
  // and is refused, where a plain prefix test would let it in. The root itself gives "." and is
  // accepted.
  auto rel = real.lexically_relative(real_root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return real;
}

std::optional<fs::path> session_folder_at(const fs::path& root, const fs::path& candidate) {
  if (!is_dir_followed(candidate)) return std::nullopt;
  return resolved_inside(root, candidate);
}

// The first present of the keys or pointers decides; a value that is not a string gives none.
std::optional<std::string> synthetic_reason(const Json& line) {
  const Json* found = nullptr;
  for (const char* key : {"synthetic_reason", "syntheticReason"})
    if (!found && line.contains(key)) found = &line[key];
  for (const char* pointer : {"/_meta/synthetic_reason", "/metadata/synthetic_reason"}) {
    if (found) break;
    const Json::json_pointer ptr(pointer);
    // `at` throws when the pointer leads nowhere, hence the `contains` test first. `found` points
    // into `line` and copies nothing.
    if (line.contains(ptr)) found = &line.at(ptr);
  }
  if (!found || !found->is_string()) return std::nullopt;
  auto reason = core::text::ascii_lower(trim_unicode(found->get<std::string>()));
  if (reason.empty()) return std::nullopt;
  return reason;
}

// The literal word "null" counts as no value, just like blank text, so tool_input_preview goes on
// to its next key.
std::optional<std::string> usable_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto text = std::string(trim_unicode(value.get<std::string>()));
  if (text.empty() || text == "null") return std::nullopt;
  return text;
}

// Accepts "/a" and "C:\a" or "C:/a"; "src/a" and a bare "C:" are refused. The unsigned cast is
// needed because `isalpha` is undefined for negative values, and the 0x80 bound keeps out letters
// that only a locale would add.
bool is_reference(std::string_view p) {
  if (p.empty()) return false;
  if (p.front() == '/') return true;
  const auto letter = static_cast<unsigned char>(p[0]);
  return p.size() >= 3 && std::isalpha(letter) && letter < 0x80 && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// Takes the last part that is neither empty nor ".": "/a/b/" gives "b" and "/a/." gives "a". With
// no such part, or with ".." as the last one, the whole reference serves as its name. Only "/"
// separates, so "C:\x\y" is also kept whole.
std::string reference_name(std::string_view p) {
  std::string last;
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    auto part = p.substr(start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::string(p);
  return last;
}

}  // namespace

std::string percent_encode_cwd(std::string_view path) {
  return core::text::percent_encode(path);
}

fs::path cli_sessions_root(std::string_view session_data_mode) {
  return store::agent_home_dir(session_data_mode) / "sessions";
}

std::optional<fs::path> find_cli_session_dir(std::string_view id,
                                             std::optional<std::string_view> cwd,
                                             std::string_view session_data_mode) {
  // Checked before the id is joined to any path, so that it can only name a single folder entry.
  if (id.empty() || !store::is_valid_session_id(id)) return std::nullopt;
  const auto root = cli_sessions_root(session_data_mode);
  if (!is_dir_followed(root)) return std::nullopt;
  // The working directory is a shortcut and no filter: when its folder does not hold the session,
  // the scan below still looks through the others.
  if (cwd && !cwd->empty())
    if (auto found = session_folder_at(root, root / percent_encode_cwd(*cwd) / std::string(id)))
      return found;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::nullopt;
  // `increment(ec)` replaces `++`, which would throw; an error in the middle of the listing ends
  // the search with none.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_dir_followed(it->path())) continue;
    if (auto found = session_folder_at(root, it->path() / std::string(id))) return found;
  }
  return std::nullopt;
}

// The place is still returned when the row names no project or one that is no longer listed; only
// `cwd` stays empty then. The row is moved out of the loaded list, so later code must use
// `place.row`.
std::optional<AgentSessionPlace> agent_session_place(std::string_view session_id) {
  auto rows = store::load_sessions_index();
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const store::SessionMeta& r) { return r.id == session_id; });
  if (row == rows.end() || !row->agent_session_id || row->agent_session_id->empty())
    return std::nullopt;
  AgentSessionPlace place{std::move(*row), std::nullopt, store::load_settings().session_data_mode};
  if (place.row.project_id)
    for (auto& project : store::load_projects())
      if (project.id == *place.row.project_id) {
        place.cwd = std::move(project.path);
        break;
      }
  return place;
}

std::optional<fs::path> session_folder_inside(const fs::path& root, const fs::path& candidate) {
  return session_folder_at(root, candidate);
}

// The file type is tested on the resolved path, so a link inside the root to a regular file inside
// the root is accepted.
std::optional<fs::path> session_file_inside(const fs::path& root, const fs::path& file) {
  auto real = resolved_inside(root, file);
  std::error_code ec;
  if (!real || !fs::is_regular_file(*real, ec)) return std::nullopt;
  return real;
}

std::optional<core::fs::UniqueFd> open_without_links(const fs::path& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the regular-file check
  // could refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Must start zeroed: openat2 rejects a non-zero `mode` when no file is being created.
  open_how how{};
  how.flags = flags;
  // Refuses a link in any part of the path, whereas O_NOFOLLOW in the fallback covers just the
  // last part.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  // A kernel without openat2: the last part at least is never a link.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = ::open(path.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // Wrapped before the check, so the early return leaves no bare descriptor open. The check then
  // works on the opened file itself, which cannot be exchanged any more as a path could.
  core::fs::UniqueFd owned(fd);
  if (!core::fs::ensure_regular_file(owned.get(), path)) return std::nullopt;
  return owned;
}

std::optional<core::fs::UniqueFd> open_session_file(const fs::path& root, const fs::path& file) {
  // Resolved once, then opened with no link followed: a link the agent puts in the way after
  // the check fails the open instead of leading out of the root.
  auto real = session_file_inside(root, file);
  if (!real) return std::nullopt;
  // The resolved path has to be passed on: `file` may legitimately contain links, even above the
  // root, and the open would refuse it.
  return open_without_links(*real);
}

// Reads pieces of up to 1,048,576 bytes until an empty one marks the end. An error halfway drops
// what was read, so a partial file is not mistaken for a whole one; an empty file gives an empty
// string, not none.
std::optional<std::string> read_session_bytes(const fs::path& root, const fs::path& file) {
  auto fd = open_session_file(root, file);
  if (!fd) return std::nullopt;
  std::string out;
  while (true) {
    auto chunk = core::fs::read_up_to(fd->get(), 1 << 20);
    if (!chunk) return std::nullopt;
    if (chunk->empty()) return out;
    out += *chunk;
  }
}

// A single invalid sequence rejects the whole text; nothing is repaired or cut out.
std::optional<std::string> read_session_file(const fs::path& root, const fs::path& file) {
  auto text = read_session_bytes(root, file);
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// A line that does not parse is dropped alone, so a half-written last line costs only itself.
// Positions in the result are therefore not line numbers of the file.
std::vector<Json> transcript_lines(std::string_view text) {
  std::vector<Json> lines;
  for (auto raw : core::text::split_lines(text)) {
    const auto line = trim_unicode(raw);
    if (line.empty()) continue;
    auto parsed = core::json::parse(line);
    if (parsed && parsed->is_object() && !parsed->empty()) lines.push_back(std::move(*parsed));
  }
  return lines;
}

// Pieces without text are skipped and the rest joined by newlines: ["a", {"text": "b"}, {"type":
// "image"}] gives "a\nb".
std::string content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.is_object()) {
    auto it = content.find("text");
    return it != content.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  if (!content.is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& element : content) {
    const Json* piece = nullptr;
    if (element.is_string()) {
      piece = &element;
    } else if (element.is_object()) {
      auto it = element.find("text");
      if (it != element.end() && it->is_string()) piece = &*it;
    }
    if (!piece) continue;
    // Depends on a flag and not on `out` being empty, so an empty first piece still gets its
    // separator: ["", "b"] gives "\nb".
    if (!first) out.push_back('\n');
    out += piece->get<std::string>();
    first = false;
  }
  return out;
}

std::optional<std::string> user_prompt_text(const Json& line, std::string_view text) {
  const auto t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  // The query tag is looked for before the marks of injected text, because one message can hold
  // both: "<user_info>..</user_info><user_query>hi</user_query>" must give "hi". An empty or
  // unclosed query falls through to the tests on the whole text.
  if (auto open = t.find("<user_query>"); open != std::string_view::npos) {
    auto after = t.substr(open + std::string_view("<user_query>").size());
    if (auto close = after.find("</user_query>"); close != std::string_view::npos) {
      auto query = trim_unicode(after.substr(0, close));
      if (!query.empty()) return std::string(query);
    }
  }
  if (t.find("<system-reminder>") != std::string_view::npos ||
      t.find("<user_info>") != std::string_view::npos)
    return std::nullopt;
  // The two substring tests also catch longer variants such as "late_reminder". A reason that
  // matches none of the tests lets the text through as a prompt.
  if (auto reason = synthetic_reason(line)) {
    if (*reason == "system_reminder" || *reason == "user_instructions" ||
        *reason == "project_instructions" || reason->find("reminder") != std::string::npos ||
        reason->find("instruction") != std::string::npos)
      return std::nullopt;
  }
  return std::string(t);
}

std::optional<std::string> tool_input_preview(const Json& update) {
  if (!update.is_object() || update.empty()) return std::nullopt;
  const Json* input = nullptr;
  // Presence alone decides: a "rawInput" of null is chosen, gives no preview, and "raw_input" is
  // not consulted.
  if (auto it = update.find("rawInput"); it != update.end())
    input = &*it;
  else if (auto raw = update.find("raw_input"); raw != update.end())
    input = &*raw;
  if (!input) return std::nullopt;
  if (input->is_string()) return usable_text(*input);
  if (!input->is_object()) return std::nullopt;
  // The order is the priority: {"command": "ls", "path": "/x"} gives "/x". A key with a blank or
  // non-string value is passed over for the next one.
  for (const char* key : {"target_file", "target_directory", "file_path", "path", "folder", "dir",
                          "command", "cmd", "query", "url", "description"})
    if (auto it = input->find(key); it != input->end())
      if (auto text = usable_text(*it)) return text;
  return std::nullopt;
}

// For the lines "see", "@/a/b.txt", "@/a/b.txt" the result is the text "see" and one attachment
// named "b.txt". A line such as "@sam hello" is no reference and stays.
SplitReferences split_message_references(std::string_view text) {
  SplitReferences out;
  std::set<std::string, std::less<>> seen;
  std::vector<std::string_view> kept;
  for (auto line : core::text::split_lines(text)) {
    const auto r = trim_unicode(line);
    if (!r.empty() && r.front() == '@') {
      const auto p = trim_unicode(r.substr(1));
      if (is_reference(p)) {
        // A repeated reference adds no attachment but still leaves the text. Spelling decides, so
        // "/a" and "/a/" count as two.
        if (seen.emplace(p).second)
          out.attachments.push_back({std::string(p), reference_name(p), false});
        continue;
      }
    }
    kept.push_back(line);
  }
  while (!kept.empty() && trim_unicode(kept.back()).empty()) kept.pop_back();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.text.push_back('\n');
    out.text += kept[i];
  }
  return out;
}

// Trims both ends as well, whereas the split removes only trailing blank lines.
std::string text_without_references(std::string_view text) {
  return std::string(trim_unicode(split_message_references(text).text));
}

}  // namespace vorrel::session_manager::cli_sessions
