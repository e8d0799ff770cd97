/*
 * Makes this executable the desktop's handler for the application's links and skin packs.
 * register_in_background finds the folders and the executable and posts the job; register_handlers
 * compares three files with their wanted text, writes those that differ and refreshes the caches
 * only after a write. The functions that build the texts touch no disk. A repeated start with
 * nothing changed writes nothing, which relies on with_scheme_defaults returning its input
 * untouched when both schemes are named.
 */
#include "app/desktop_entry.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"

namespace vorrel::desktop_entry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::desktop_entry";

// An argument of the Exec key: quoted, with the characters that quoting does not protect
// escaped by a backslash, and "%" doubled (field codes); the key's value then escapes each
// backslash once more.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass must follow the first, as it also doubles the backslashes added there:
  // /opt/a$b is "/opt/a\$b" after the quoting and "/opt/a\\$b" here. A backslash of the path
  // itself ends as four.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::optional<std::string> read_text(const fs::path& path) {
  // Binary mode, so the comparison in write_if_changed sees the exact bytes. A file that cannot be
  // opened gives nullopt, which differs from an empty one.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to `path` unless it already holds exactly that; true when written.
std::expected<bool, std::string> write_if_changed(const fs::path& path, const std::string& text) {
  // nullopt equals no string, so a file that does not exist yet is written even when the text is
  // empty.
  if (read_text(path) == text) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("create " + path.parent_path().string() + ": " + ec.message());
  if (auto written = core::fs::atomic_write(path, text); !written)
    return std::unexpected("write " + path.string() + ": " +
                           core::fs::error_text(written.error().code));
  return true;
}

// The desktop's caches of entries and types; a tool that is not installed is no failure.
void refresh_caches(const Folders& folders) {
  // Each tool gets the folder it indexes: for the types that is "mime" itself, not the "packages"
  // folder below it that holds our XML.
  const std::pair<const char*, fs::path> tools[] = {
      {"update-desktop-database", folders.data / "applications"},
      {"update-mime-database", folders.data / "mime"}};
  for (const auto& [tool, folder] : tools) {
    if (!platform::paths::find_in_path(tool)) continue;
    // The deadline keeps a hanging tool from holding the worker for good. A failure is only
    // logged, as the files are already in place.
    auto ran = core::process::run({.program = tool, .args = {folder.string()}},
                                  {.deadline = std::chrono::seconds(20)});
    if (!ran || !ran->success())
      logging::debug(
          kLogTarget, std::string(tool) + " did not finish cleanly",
          {logging::field("error", ran ? std::string(core::text::trim(ran->err)) : ran.error())});
  }
}

bool is_section_line(std::string_view line) {
  line = core::text::trim(line);
  return line.starts_with('[') && line.ends_with(']');
}

}  // namespace

std::string entry_file_name() {
  return std::string(product::kIdentifier) + ".desktop";
}

std::string entry_text(const fs::path& executable) {
  std::string mimes;
  // Each type ends with ";", the last one too, which is the list form of desktop entries.
  for (auto m : kSchemeMimes) mimes += std::string(m) + ";";
  mimes += std::string(kSkinPackMime) + ";";
  // " %U" is added outside exec_argument, which would double its "%" and so turn the field code
  // into plain text.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(product::kName) +
         "\n"
         "Comment=Workbench for the Vorrel coding agent\n"
         "Exec=" +
         exec_argument(executable.string()) +
         " %U\n"
         "Terminal=false\n"
         "Categories=Development;\n"
         "MimeType=" +
         mimes + "\n";
}

// The type name comes from the same constant as in entry_text; if the two differed, the entry
// would not be offered for skin packs.
std::string mime_package_text() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"" +
         std::string(kSkinPackMime) +
         "\">\n"
         "    <comment>Vorrel skin pack</comment>\n"
         "    <glob pattern=\"*.vorrelskin\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string with_scheme_defaults(std::string_view text, std::string_view desktop_file) {
  std::vector<std::string> lines;
  for (auto line : core::text::split_lines(text)) lines.emplace_back(line);
  // The first [Default Applications] section and the schemes it already names.
  std::optional<std::size_t> header;
  // Views of the kSchemeMimes constants, not of the lines, so they stay valid when lines grows
  // further down.
  std::vector<std::string_view> named;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = core::text::trim(lines[i]);
    if (is_section_line(line)) {
      // Only the first section of this name counts. Any other heading ends it, so a scheme listed
      // under, say, [Added Associations] is not taken for a default.
      inside = !header && line == "[Default Applications]";
      if (inside) header = i;
      continue;
    }
    const auto eq = line.find('=');
    if (!inside || eq == std::string_view::npos) continue;
    // Only the key is compared: whichever application the user chose for a scheme, the choice
    // stands.
    const auto key = core::text::trim(line.substr(0, eq));
    for (auto m : kSchemeMimes)
      if (key == m) named.push_back(m);
  }
  std::vector<std::string> added;
  for (auto m : kSchemeMimes)
    if (std::find(named.begin(), named.end(), m) == named.end())
      added.push_back(std::string(m) + "=" + std::string(desktop_file));
  // Handed back byte for byte. Rebuilding it from lines could change a line ending or add a last
  // newline, and the list would be rewritten for nothing.
  if (added.empty()) return std::string(text);
  if (header) {
    // Directly below the heading, so the new lines are sure to be in that section, whatever comes
    // after it.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header + 1), added.begin(),
                 added.end());
  } else {
    // One blank line sets the new section off from earlier text; an empty list starts with the
    // heading at once.
    if (!lines.empty() && !core::text::trim(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.insert(lines.end(), added.begin(), added.end());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::expected<bool, std::string> register_handlers(const Folders& folders,
                                                   const fs::path& executable) {
  const auto name = entry_file_name();
  bool wrote = false;
  const std::pair<fs::path, std::string> files[] = {
      {folders.data / "applications" / name, entry_text(executable)},
      {folders.data / "mime" / "packages" / (std::string(product::kIdentifier) + ".xml"),
       mime_package_text()}};
  // The entry is written before mimeapps.list names it, so the list does not point to an entry
  // that failed to be written. An error stops here and leaves earlier files as written.
  for (const auto& [path, text] : files) {
    auto written = write_if_changed(path, text);
    if (!written) return std::unexpected(written.error());
    wrote = wrote || *written;
  }
  const auto list = folders.config / "mimeapps.list";
  // A list that does not exist counts as empty and is then created with just the new section.
  const auto current = read_text(list).value_or("");
  auto written = write_if_changed(list, with_scheme_defaults(current, name));
  if (!written) return std::unexpected(written.error());
  wrote = wrote || *written;
  if (wrote) refresh_caches(folders);
  return wrote;
}

void register_in_background(App& app) {
#if defined(__linux__)
  // Only a desktop session opens links: the headless shell serves tests and remote use.
  if (!platform::shell_of(app) || platform::shell_of(app)->backend() != "gtk") return;
  auto data = platform::paths::user_data_dir();
  auto config = platform::paths::user_config_dir();
  std::error_code ec;
  // The link gives the running executable's full path, whatever name or working folder it was
  // started with.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!data || !config || ec) return;
  // The job holds copies of the folders and the path and no reference to app. It runs on the
  // blocking pool because it writes files and may wait for two tools.
  app.runtime().post_blocking([folders = Folders{*data, *config}, exe] {
    auto done = register_handlers(folders, exe);
    if (!done)
      logging::warn(kLogTarget, "desktop entry: " + done.error());
    else if (*done)
      logging::info(
          kLogTarget, "desktop entry registered for the application's links",
          {logging::field("path", (folders.data / "applications" / entry_file_name()).string())});
  });
#else
  (void)app;
#endif
}

}  // namespace vorrel::desktop_entry
