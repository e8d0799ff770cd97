/*
 * Creates skills from a template, and reads and saves an existing SKILL.md for an editor. Each
 * entry point first gets its path through the root checks of skill_roots and goes on with the path
 * they return, which is the canonical one when the file exists. Both writers put the text in a
 * temporary file in the target's folder and then rename it: creating refuses to replace a file,
 * saving replaces it. A save can carry the modification time that the read handed out, which is
 * how a change made in between is noticed. Errors come back as text for the caller.
 */
#include "extensions/skill_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "extensions/skill_roots.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::skill_edit {

namespace fs = std::filesystem;
using core::text::trim_unicode;

namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

// Words between runs of Unicode white space, joined by single spaces.
std::string single_spaced(std::string_view text) {
  // Bytes gather in word until white space ends it. An empty word is not flushed, so leading,
  // trailing and repeated spaces add nothing: "  a \n b " gives "a b".
  std::string out, word;
  std::size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (i < text.size()) {
    std::size_t len = 1;
    // decode_utf8_at sets len to the bytes of this character, so a space of several bytes is
    // recognised and no character is split.
    const auto cp = core::text::decode_utf8_at(text, i, len);
    if (core::text::is_unicode_space(cp))
      flush();
    else
      word.append(text.substr(i, len));
    i += len;
  }
  // The last word has no white space after it when the text ends, so it is added here.
  flush();
  return out;
}

// Cuts white space at the end and keeps the indent. The trimmed view points into s, so its offset
// is the indent: for "  ab  " offset 2 plus size 2 keeps the first four bytes.
std::string rtrim_unicode(std::string_view s) {
  const auto trimmed = trim_unicode(s);
  if (trimmed.empty()) return {};
  return std::string(s.substr(0, (trimmed.data() - s.data()) + trimmed.size()));
}

// One pass from left to right that goes on behind each inserted text, so matches formed by a
// replacement stay: "a---b" with "--" to "-" gives "a--b". Callers that want none left repeat it.
// `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Turns hyphens into spaces and raises the first ASCII letter of each piece: "code-review" gives
// "Code Review".
std::string title_of(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('-', start);
    if (end == std::string_view::npos) end = name.size();
    auto piece = std::string(name.substr(start, end - start));
    if (!piece.empty()) {
      if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
      if (!out.empty()) out += ' ';
      out += piece;
    }
    // After the last piece end equals name.size(), so start lands one past it and the loop stops.
    start = end + 1;
  }
  // A name of nothing but hyphens has no pieces and is returned as it is.
  return out.empty() ? std::string(name) : out;
}

// A file of its own in `folder`, created exclusively (never shared by two writers at once).
struct TempFile {
  fs::path path;
  // Open for writing. There is no destructor, so the holder must close it.
  int fd = -1;
};

// Names are stem, process id and a counter shared by all threads, such as "<stem>4711-0". A file
// left under that name by an earlier process with the same id just moves on to the next number, at
// most 100 times.
std::expected<TempFile, int> create_temp(const fs::path& folder, std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = fmt::format("{}{}-{}", stem, ::getpid(), counter.fetch_add(1));
    auto path = folder / name;
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a symbolic link, so
    // an existing file is not truncated or written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(path), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Writes the whole text to a fresh temporary file beside the target; the file's path or the
// error number.
std::expected<fs::path, int> write_temp(const fs::path& folder, std::string_view stem,
                                        std::string_view text) {
  auto temp = create_temp(folder, stem);
  if (!temp) return std::unexpected(temp.error());
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done. A signal before any
    // byte was written gives EINTR and is tried again.
    const auto n = ::write(temp->fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved at once, because close and unlink may change errno.
      const int e = errno;
      ::close(temp->fd);
      ::unlink(temp->path.c_str());
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // The text is flushed to disk before the caller renames the file, so the new name does not get
  // ahead of its contents. An error reported by close counts as a failed write too.
  if (::fsync(temp->fd) != 0 || ::close(temp->fd) != 0) {
    const int e = errno;
    ::unlink(temp->path.c_str());
    return std::unexpected(e);
  }
  // From here the caller owns the file and must rename or unlink it.
  return temp->path;
}

// False on any error as well as for a missing file; links are followed.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::uint64_t mtime_ms(const fs::path& path) {
  struct stat st {};
  // A negative time would wrap to a huge number in the unsigned result, so it counts as unknown.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // 5 s and 250,000,000 ns give 5250.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Makes a folder name of a to z, 0 to 9 and single inner hyphens: " My Cool_Skill! " gives
// "my-cool-skill". Other characters are dropped, not replaced, so a name written wholly in another
// script ends as too short.
std::expected<std::string, std::string> sanitize_skill_name(std::string_view requested) {
  const auto trimmed = trim_unicode(requested);
  if (trimmed.empty()) return std::unexpected("skill name is required");
  std::string kept;
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) kept += c;
  }
  while (kept.find("--") != std::string::npos) kept = replace_all(kept, "--", "-");
  // Hyphens at both ends go before the length is tested, so "-a-" counts as one character and is
  // refused.
  const auto b = kept.find_first_not_of('-');
  kept = b == std::string::npos ? "" : kept.substr(b, kept.find_last_not_of('-') - b + 1);
  if (kept.size() < 2)
    return std::unexpected("skill name too short (min 2 characters after sanitize)");
  // Just ASCII is left by now, so bytes and characters are the same number.
  if (kept.size() > 64) return std::unexpected("skill name too long (max 64 characters)");
  // validate_skill_md_path refuses a folder of this name, so such a skill could not be edited.
  if (kept == "bundled") return std::unexpected("skill name is reserved");
  return kept;
}

// Line ends become "\n", each line loses its trailing white space, and runs of blank lines shrink
// to one. Blank input gives an empty text, which the template takes as no description.
std::string normalize_skill_text(std::string_view description) {
  auto text = replace_all(std::string(description), "\r\n", "\n");
  text = std::string(trim_unicode(text));
  if (text.empty()) return {};
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // Trimmed before the runs are collapsed: a line of spaces becomes empty here and then counts
    // as a blank line.
    joined += rtrim_unicode(std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    joined += '\n';
    start = end + 1;
  }
  while (joined.find("\n\n\n") != std::string::npos) joined = replace_all(joined, "\n\n\n", "\n\n");
  // The limit is in bytes. The cut keeps whole characters and may end on white space, which is
  // trimmed again, so the result can be shorter than the limit.
  if (joined.size() > kMaxDescriptionBytes)
    joined = rtrim_unicode(core::text::cut_at_char_boundary(joined, kMaxDescriptionBytes));
  return joined;
}

std::string render_skill_template(std::string_view name, std::string_view description) {
  const auto body_text = normalize_skill_text(description);
  // The front matter holds one line per key, so line breaks in the description become spaces here,
  // while the body below keeps them.
  const auto front = body_text.empty() ? std::string(
                                             "Describe what this skill does and when to use it "
                                             "(include trigger phrases).")
                                       : replace_all(single_spaced(body_text), "\"", "\\\"");
  const auto body = body_text.empty()
                        ? std::string("Describe the workflow this skill should automate.")
                        : body_text;
  return fmt::format(
      "---\nname: {}\ndescription: {}\n---\n\n# {}\n\n{}\n\n## Steps\n\n"
      "1. Clarify the goal with the user if anything is ambiguous.\n"
      "2. Perform the task following the instructions above.\n"
      "3. Summarize what you did and any follow-ups.\n",
      name, front, title_of(name), body);
}

std::expected<core::records::SkillCreated, std::string> create_skill(const CreateRequest& request) {
  auto name = sanitize_skill_name(request.name);
  if (!name) return std::unexpected(name.error());
  const auto scope = core::text::ascii_lower(trim_unicode(request.scope.value_or("user")));
  fs::path root;
  if (scope.empty() || scope == "user" || scope == "global") {
    root = store::agent_home_dir(store::load_settings().session_data_mode) / "skills";
  } else if (scope == "project") {
    const std::string project(trim_unicode(request.project_path.value_or("")));
    if (project.empty()) return std::unexpected("project scope requires an active project path");
    if (has_traversal(fs::path(project))) return std::unexpected("invalid project path");
    root = fs::path(project) / ".vorrel" / "skills";
  } else {
    return std::unexpected(
        fmt::format("invalid skill scope '{}' (expected user or project)", scope));
  }
  // The project's root is in this list just when the project is a trusted one, so a folder the
  // caller made up fails the test below.
  const auto roots = allowed_skill_roots(request.project_path);
  const bool listed = std::any_of(roots.begin(), roots.end(),
                                  [&](const fs::path& r) { return same_path(r, root); });
  if (!listed) {
    logging::warn(kLogTarget, "skill_create: root not in allowlisted skills roots",
                  {{"root", path_text(root)}});
    return std::unexpected("path not allowed: outside known skills roots");
  }
  const auto folder = root / *name;
  if (has_traversal(folder)) return std::unexpected("path not allowed: traversal");
  auto target = validate_skill_md_path(folder / "SKILL.md", roots);
  if (!target) return std::unexpected(target.error());
  auto answer = [&](bool created) {
    return core::records::SkillCreated{.path = path_text(*target),
                                       .name = *name,
                                       .root = path_text(root),
                                       .created = created,
                                       .already_existed = !created};
  };
  // An existing skill is a success with already_existed set. Its text stays and the requested
  // description is not used.
  if (regular_file(*target)) return answer(false);
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected("create skill directory: " + ec.message());
  // Written in the target's own folder, so the rename stays within one file system.
  auto temp = write_temp(target->parent_path(), ".SKILL.md.vorrel-skill-create-",
                         render_skill_template(*name, request.description.value_or("")));
  if (!temp) return std::unexpected("write temp SKILL.md: " + errno_text(temp.error()));
  // Placed without replacing: a SKILL.md that appeared meanwhile is never overwritten.
  if (auto placed = core::fs::rename_no_replace(*temp, *target); !placed) {
    ::unlink(temp->c_str());
    return std::unexpected("create SKILL.md: " + errno_text(placed.error()));
  }
  return answer(true);
}

namespace {

// Shared by read and save: a folder or file path becomes a SKILL.md path and must lie under an
// allowed root.
std::expected<fs::path, std::string> checked_path(std::string_view path,
                                                  const std::optional<std::string>& project) {
  auto resolved = resolve_skill_md_path(path);
  if (!resolved) return resolved;
  return validate_skill_md_path(*resolved, allowed_skill_roots(project));
}

}  // namespace

std::expected<core::records::SkillFile, std::string> read_skill_file(
    std::string_view path, const std::optional<std::string>& project) {
  auto file = checked_path(path, project);
  if (!file) return std::unexpected(file.error());
  if (!regular_file(*file)) return std::unexpected("not a file: " + path_text(*file));
  std::error_code ec;
  // Tested before the read, so an oversized file is not loaded into memory.
  const auto size = fs::file_size(*file, ec);
  if (ec) return std::unexpected("stat: " + ec.message());
  if (size > kMaxSkillFileBytes)
    return std::unexpected("file too large to edit in-app (max 2097152 bytes)");
  // The text goes to an editor whose save replaces the file: a failed read is never shown as an
  // empty file.
  auto bytes = core::fs::read_file(*file);
  if (!bytes) return std::unexpected("read: " + errno_text(bytes.error()));
  auto content = std::move(*bytes);
  if (!core::text::is_valid_utf8(content))
    return std::unexpected("read: stream did not contain valid UTF-8");
  const auto folder = file->parent_path().filename();
  return core::records::SkillFile{.path = path_text(*file),
                                  .name = folder.empty() ? std::string("skill") : path_text(folder),
                                  .content = std::move(content),
                                  .size = static_cast<std::uint64_t>(size),
                                  .mtime_ms = mtime_ms(*file),
                                  .truncated = false};
}

namespace {

// The message when the file's time differs from the expected one, in either direction. No expected
// time, or 0, switches the test off, and an unknown current time is not taken as a conflict.
std::optional<std::string> conflict(const fs::path& file, std::optional<std::uint64_t> expected) {
  if (!expected || *expected == 0) return std::nullopt;
  const auto current = mtime_ms(file);
  if (current == 0 || current == *expected) return std::nullopt;
  return fmt::format("CONFLICT: file changed on disk (mtime {}, expected {})", current, *expected);
}

}  // namespace

std::expected<core::records::SkillWritten, std::string> write_skill_file(
    std::string_view path, const std::string& content, std::optional<std::uint64_t> expected_mtime,
    const std::optional<std::string>& project) {
  auto file = checked_path(path, project);
  if (!file) return std::unexpected(file.error());
  if (!regular_file(*file)) return std::unexpected("not a file: " + path_text(*file));
  if (content.size() > kMaxSkillFileBytes)
    return std::unexpected("file too large to save in-app (max 2097152 bytes)");
  // Tested before anything is written, so a stale save ends without a temporary file.
  if (auto clash = conflict(*file, expected_mtime)) return std::unexpected(*clash);
  auto name = file->filename().string();
  if (!core::text::is_valid_utf8(name)) name = "SKILL.md";
  auto temp = write_temp(file->parent_path(), "." + name + ".vorrel-skill-save-", content);
  if (!temp) return std::unexpected("write temp: " + errno_text(temp.error()));
  // Tested again right before the rename, so a change made while the text was written counts.
  if (auto clash = conflict(*file, expected_mtime)) {
    ::unlink(temp->c_str());
    return std::unexpected(*clash);
  }
  // The checked path is canonical here, so when the SKILL.md was reached through a link, the real
  // file is replaced and the link stays.
  if (::rename(temp->c_str(), file->c_str()) != 0) {
    const int e = errno;
    ::unlink(temp->c_str());
    return std::unexpected("rename into place: " + errno_text(e));
  }
  std::error_code ec;
  // Size and time are taken from the new file, so the caller can pass this time as the expected
  // one of its next save.
  const auto size = fs::file_size(*file, ec);
  if (ec) return std::unexpected("stat after write: " + ec.message());
  return core::records::SkillWritten{.path = path_text(*file),
                                     .size = static_cast<std::uint64_t>(size),
                                     .mtime_ms = mtime_ms(*file)};
}

}  // namespace vorrel::skill_edit
