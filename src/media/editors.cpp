/*
 * Detects which tools of a fixed table are present on this machine and starts a chosen one on a
 * path. Detection tries the search path, then fixed program paths, then application folders; the
 * first hit becomes the tool's command, and a folder hit carries a marker that the opening code
 * strips before looking the program up by application name. One process-wide cache, guarded by its
 * own mutex, holds the list, which comes from the cache file, a quick detection or a background
 * scan. An atomic flag admits one scan at a time. Detection and icon work run outside the cache
 * mutex.
 */
#include "media/editors.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "media/editor_icons.hpp"
#include "platform/user_path.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::editors {

namespace fs = std::filesystem;
using commands::Json;

namespace {

using K = EditorKind;

// A function-local static is built on first use, so callers do not depend on the order in which
// globals of different files are initialised. This mutex guards prefix_slot().
std::mutex& prefix_mutex() {
  static std::mutex m;
  return m;
}
std::string& prefix_slot() {
  static std::string p;
  return p;
}
// Returns a copy made under the lock, so a later change of the prefix cannot touch it. Plain
// concatenation is needed: the table's paths are absolute, and joining them with the path operator
// `/` would drop the prefix. With "/tmp/t", "/usr/local/bin/code" becomes
// "/tmp/t/usr/local/bin/code"; an empty prefix changes nothing.
std::string prefixed(std::string_view path) {
  std::lock_guard lock(prefix_mutex());
  return prefix_slot() + std::string(path);
}

// Works byte by byte, which is enough for comparison with the table's ASCII ids. The cast to
// unsigned char is required because tolower is undefined for negative values other than EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> find_on_path(std::string_view name) {
  // getenv returns null when PATH is unset, and a string cannot be built from null, so an unset
  // PATH is searched as an empty one.
  const char* path = std::getenv("PATH");
  auto found = core::process::find_program(std::string(name), path ? path : "");
  if (!found) return std::nullopt;
  return core::text::lossy_utf8(found->native());
}

// Wall-clock time for the `scanned_at` field. A clock set before 1970 gives 0 instead of wrapping
// to a huge unsigned number. The age of the list is measured separately, with the steady clock in
// Cache.
std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  return d.count() < 0 ? 0
                       : static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The mutex guards the other fields. An empty `list` means nothing is known yet, while `loaded`
// says the cache file has had its one chance. `refreshed_at` is set by a finished scan alone, so a
// list that came from the file or from a quick detection has no age and does not hold back the
// next scan.
struct Cache {
  std::mutex mutex;
  std::optional<EditorsListResult> list;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  bool loaded = false;
};
Cache& cache() {
  static Cache c;
  return c;
}
// Claimed in spawn_editor_scan by compare-and-exchange. Whoever claims it must see it cleared
// again: on an early return, on a failed thread start, or at the end of run_editor_scan.
std::atomic<bool> scan_running{false};

fs::path cache_file_path() {
  (void)store::ensure_data_dirs();
  // If the folders could not be made, opening or writing this path fails later; load_once then
  // leaves the list empty and the scan ignores the failed write.
  return store::app_data_root() / "cache" / "editors-list.json";
}

// Under the cache mutex: the list of the cache file, once.
void load_once(Cache& c) {
  if (c.loaded) return;
  // Set before the read, so a missing or malformed file is not tried again on later calls.
  c.loaded = true;
  std::ifstream in(cache_file_path());
  if (!in) return;
  // The last argument turns parse exceptions off: malformed text gives a discarded value instead.
  // Valid JSON of the wrong shape is caught by from_json, which returns nothing and so leaves the
  // list empty.
  const Json j = Json::parse(in, nullptr, false);
  if (!j.is_discarded()) c.list = from_json(j);
}

// Started without waiting; a reaper thread waits for its end so it never lingers as a zombie,
// and nothing ever kills it.
std::expected<void, std::string> start_detached(const std::string& program,
                                                std::vector<std::string> args,
                                                std::optional<fs::path> cwd = std::nullopt) {
  core::process::Command cmd{.program = program, .args = std::move(args), .cwd = std::move(cwd)};
  if (const char* home = std::getenv("HOME"); !home || !*home) {
    // A child without HOME finds no configuration of its own.
  }
  // The editor belongs to the desktop: it stays when the application ends.
  auto child = core::process::spawn(cmd, {.in = core::process::Stdio::Null,
                                          .out = core::process::Stdio::Null,
                                          .err = core::process::Stdio::Null,
                                          .supervise = false});
  if (!child) return std::unexpected(child.error());
  // The handle must outlive this function, since the reaper waits on it later; the copy of the
  // shared pointer in the closure keeps it alive until that wait ends.
  auto shared = std::make_shared<core::process::Child>(std::move(*child));
  if (!core::start_detached_thread("editor-reaper", [shared] { (void)shared->wait(); })) {
    // Without a reaper thread the child is left to run; its handle must not kill it.
    (void)shared->take_stdin();
  }
  // Success means that the program was started. How it ends is not reported, because the reaper
  // drops the result of its wait.
  return {};
}

// Terminals and git clients work on folders, so a file is replaced by its parent: "/home/u/a.txt"
// gives "/home/u", while an existing directory is returned as it is. A target that is no directory
// and ends in a slash has no file name and gives ".".
fs::path folder_for_target(const std::string& target) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) return target;
  const fs::path p(target);
  if (!p.has_filename() || p.parent_path() == p) return ".";
  return p.parent_path();
}

// The program of an application name: the detected tool whose label or folder name it is.
std::optional<std::string> program_of_app(std::string_view app) {
  for (const auto& e : known_editors()) {
    // An entry matches by its label or by the folder name without ".app", both case-sensitive.
    // "Visual Studio Code" and "VS Code" therefore lead to the same entry. The second form matters
    // because detect_editor stores the folder's stem in its marked commands.
    bool named = e.label == app;
    for (auto b : e.bundles) named = named || fs::path(std::string(b)).stem() == app;
    if (!named) continue;
    // Same order as in detect_editor: search path first, then fixed paths. A matching entry
    // without a program does not end the search; the loop goes on to the remaining entries.
    for (auto n : e.cli_names)
      if (auto p = find_on_path(n)) return p;
    for (auto f : e.fixed_paths) {
      struct stat st {};
      const std::string path = prefixed(f);
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
  }
  // The table's "Terminal" entry has neither program names nor fixed paths, so the loop above
  // finds nothing for it. These common emulators are tried in order instead, the first being
  // Debian's alternatives link.
  if (app == "Terminal")
    for (auto n : {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"})
      if (auto p = find_on_path(n)) return p;
  return std::nullopt;
}

// Opens `target` with the application: its program is started on the target, in the target's
// folder for a terminal.
std::expected<void, std::string> open_with_app(const std::string& app, const std::string& target,
                                               bool terminal) {
  auto program = program_of_app(app);
  if (!program) return std::unexpected("open -a " + app + ": application not found");
  // A terminal gets no argument and starts with `target` as its working directory, so the caller
  // must pass a folder there. Other applications receive the target as their single argument.
  auto started = terminal ? start_detached(*program, {}, fs::path(target))
                          : start_detached(*program, {target});
  if (!started) return std::unexpected("open -a " + app + ": " + started.error());
  return {};
}

// xdg-open hands the target to the desktop's handler for its type. An error here means xdg-open
// itself could not be started; a missing handler goes unnoticed, as the exit status is dropped.
std::expected<void, std::string> open_default(const std::string& target) {
  auto started = start_detached("xdg-open", {target});
  if (!started) return std::unexpected(started.error());
  return {};
}

// The names returned must equal labels of the table to the letter, because program_of_app compares
// them case-sensitively. Ids without a line of their own, such as "pwsh", get "Terminal" and with
// it the list of emulators there.
std::string_view terminal_app(std::string_view id) {
  if (id == "warp") return "Warp";
  if (id == "iterm") return "iTerm";
  if (id == "kitty") return "kitty";
  if (id == "wezterm") return "WezTerm";
  if (id == "alacritty") return "Alacritty";
  return "Terminal";
}

// Expects text already trimmed and lowercased. An empty choice counts as a default word, so
// resolve_editor turns a missing request into "no command".
bool is_default_word(std::string_view s) {
  return s.empty() || s == "finder" || s == "system" || s == "default" || s == "explorer";
}

}  // namespace

// The order of the rows matters: detected tools are listed in it, and the choice "editor" falls
// back to the first one detected. Ids must be lowercase, since choices are lowercased before the
// lookup, and unique, since the list command merges by id. A row holds id, label, kind, program
// names, fixed paths and application folders. The table is static, so references and string views
// into it stay valid.
const std::vector<KnownEditor>& known_editors() {
  static const std::vector<KnownEditor> table = {
      {"code",
       "Visual Studio Code",
       K::CodeLike,
       {"code", "code.cmd"},
       {"/usr/local/bin/code", "/opt/homebrew/bin/code",
        "/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code"},
       {"/Applications/Visual Studio Code.app", "/Applications/VS Code.app"}},
      {"cursor",
       "Cursor",
       K::CodeLike,
       {"cursor", "cursor.cmd"},
       {"/usr/local/bin/cursor", "/opt/homebrew/bin/cursor",
        "/Applications/Cursor.app/Contents/Resources/app/bin/cursor"},
       {"/Applications/Cursor.app"}},
      {"codium",
       "VSCodium",
       K::CodeLike,
       {"codium", "codium.cmd"},
       {"/usr/local/bin/codium", "/opt/homebrew/bin/codium",
        "/Applications/VSCodium.app/Contents/Resources/app/bin/codium"},
       {"/Applications/VSCodium.app"}},
      {"windsurf",
       "Windsurf",
       K::CodeLike,
       {"windsurf", "windsurf.cmd"},
       {"/usr/local/bin/windsurf", "/opt/homebrew/bin/windsurf",
        "/Applications/Windsurf.app/Contents/Resources/app/bin/windsurf"},
       {"/Applications/Windsurf.app"}},
      {"zed",
       "Zed",
       K::CodeLike,
       {"zed", "zeditor"},
       {"/usr/local/bin/zed", "/opt/homebrew/bin/zed", "/Applications/Zed.app/Contents/MacOS/zed"},
       {"/Applications/Zed.app"}},
      {"sublime",
       "Sublime Text",
       K::PathOnly,
       {"subl", "sublime_text"},
       {"/usr/local/bin/subl", "/opt/homebrew/bin/subl",
        "/Applications/Sublime Text.app/Contents/SharedSupport/bin/subl"},
       {"/Applications/Sublime Text.app"}},
      {"idea",
       "IntelliJ IDEA",
       K::PathOnly,
       {"idea", "idea64", "idea.sh"},
       {"/usr/local/bin/idea", "/opt/homebrew/bin/idea",
        "/Applications/IntelliJ IDEA.app/Contents/MacOS/idea",
        "/Applications/IntelliJ IDEA CE.app/Contents/MacOS/idea"},
       {"/Applications/IntelliJ IDEA.app", "/Applications/IntelliJ IDEA CE.app"}},
      {"terminal",
       "Terminal",
       K::Terminal,
       {},
       {},
       {"/System/Applications/Utilities/Terminal.app"}},
      {"iterm",
       "iTerm",
       K::Terminal,
       {"iterm2"},
       {"/usr/local/bin/iterm2", "/opt/homebrew/bin/iterm2"},
       {"/Applications/iTerm.app"}},
      {"warp",
       "Warp",
       K::Terminal,
       {"warp", "warp-cli"},
       {"/usr/local/bin/warp", "/opt/homebrew/bin/warp"},
       {"/Applications/Warp.app"}},
      {"wt", "Windows Terminal", K::Terminal, {"wt", "wt.exe"}, {}, {}},
      {"cmd", "Command Prompt", K::Terminal, {"cmd", "cmd.exe"}, {}, {}},
      {"powershell", "Windows PowerShell", K::Terminal, {"powershell", "powershell.exe"}, {}, {}},
      {"pwsh", "PowerShell", K::Terminal, {"pwsh", "pwsh.exe"}, {}, {}},
      {"alacritty",
       "Alacritty",
       K::Terminal,
       {"alacritty"},
       {"/usr/local/bin/alacritty", "/opt/homebrew/bin/alacritty"},
       {"/Applications/Alacritty.app"}},
      {"kitty",
       "kitty",
       K::Terminal,
       {"kitty"},
       {"/usr/local/bin/kitty", "/opt/homebrew/bin/kitty"},
       {"/Applications/kitty.app"}},
      {"wezterm",
       "WezTerm",
       K::Terminal,
       {"wezterm", "wezterm-gui"},
       {"/usr/local/bin/wezterm", "/opt/homebrew/bin/wezterm"},
       {"/Applications/WezTerm.app"}},
      {"fork",
       "Fork",
       K::GitClient,
       {"fork"},
       {"/usr/local/bin/fork", "/opt/homebrew/bin/fork",
        "/Applications/Fork.app/Contents/Resources/fork_cli"},
       {"/Applications/Fork.app"}},
      {"sourcetree",
       "SourceTree",
       K::GitClient,
       {"stree", "sourcetree"},
       {"/usr/local/bin/stree", "/Applications/SourceTree.app/Contents/Resources/stree"},
       {"/Applications/SourceTree.app"}},
      {"github-desktop",
       "GitHub Desktop",
       K::GitClient,
       {"github", "github-desktop"},
       {"/usr/local/bin/github", "/opt/homebrew/bin/github"},
       {"/Applications/GitHub Desktop.app"}},
  };
  return table;
}

EditorKind editor_kind(std::string_view lower_id) {
  for (const auto& e : known_editors())
    if (e.id == lower_id) return e.kind;
  // An unknown id is treated as a tool that takes a bare path. This covers a program accepted
  // through VORREL_APP_EDITOR: it gets the target without a line number.
  return K::PathOnly;
}

Json to_json(const EditorsListResult& r) {
  return core::records::to_json<Json>(r);
}

// Accepts two shapes: an object with named fields, or an array of exactly four items in the order
// editors, finder icon, system icon, scan time. A missing "editors" field or one malformed row
// rejects the whole list, whereas an optional field of the wrong type is merely ignored.
std::optional<EditorsListResult> from_json(const Json& j) {
  try {
    const Json* editors = nullptr;
    EditorsListResult r;
    // A JSON null and a value of another type both count as "no icon", so they do not cost the
    // whole list.
    auto opt_text = [](const Json& v) -> std::optional<std::string> {
      return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    if (j.is_object()) {
      editors = &j.at("editors");
      if (j.contains("finderIcon")) r.finder_icon = opt_text(j["finderIcon"]);
      if (j.contains("systemIcon")) r.system_icon = opt_text(j["systemIcon"]);
      // A negative or fractional time fails this test and leaves the field's default in place.
      if (j.contains("scannedAt") && j["scannedAt"].is_number_unsigned())
        r.scanned_at = j["scannedAt"].get<std::uint64_t>();
    } else if (j.is_array() && j.size() == 4) {
      editors = &j[0];
      r.finder_icon = opt_text(j[1]);
      r.system_icon = opt_text(j[2]);
      if (j[3].is_number_unsigned()) r.scanned_at = j[3].get<std::uint64_t>();
    } else {
      return std::nullopt;
    }
    for (const auto& e : *editors) {
      // `at` throws on a missing key and `get` on a wrong type. Both exceptions derive from
      // Json::exception, so the handler below turns either into an empty result.
      DetectedEditor d{e.at("id").get<std::string>(),
                       e.at("label").get<std::string>(),
                       e.at("command").get<std::string>(),
                       e.at("available").get<bool>(),
                       {}};
      if (e.contains("iconDataUrl")) d.icon_data_url = opt_text(e["iconDataUrl"]);
      r.editors.push_back(std::move(d));
    }
    return r;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

fs::path prefixed_path(std::string_view path) {
  return prefixed(path);
}

std::optional<fs::path> app_bundle_path(std::string_view id) {
  std::vector<std::string_view> bundles;
  // "finder" is not a row of the table, so its folder is given here. An id that is neither leaves
  // the vector empty and the function returns nothing.
  if (id == "finder") bundles = {"/System/Library/CoreServices/Finder.app"};
  for (const auto& e : known_editors())
    if (e.id == id) bundles = e.bundles;
  for (auto b : bundles) {
    struct stat st {};
    const std::string path = prefixed(b);
    // stat follows symbolic links, so a link to a folder counts. The path returned includes the
    // prefix.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fs::path(path);
  }
  return std::nullopt;
}

// A list already cached keeps the commands found under the old prefix until a scan replaces it or
// reset_cache_for_tests drops it.
void set_root_prefix_for_tests(std::string prefix) {
  std::lock_guard lock(prefix_mutex());
  prefix_slot() = std::move(prefix);
}

void reset_cache_for_tests() {
  std::lock_guard lock(cache().mutex);
  cache().list.reset();
  cache().refreshed_at.reset();
  // Clearing this makes the next reader try the cache file again. The file itself and the flag of
  // a running scan stay as they are.
  cache().loaded = false;
}

std::optional<DetectedEditor> detect_editor(const KnownEditor& e) {
  // These three ids are left out before any lookup, even if a program of the same name is on the
  // search path. "pwsh" is still looked for, since PowerShell also runs on Linux and macOS.
  if (e.id == "wt" || e.id == "powershell" || e.id == "cmd") return std::nullopt;
  // The icon stays empty here, which keeps detection quick; run_editor_scan fills it in
  // afterwards.
  auto found = [&](std::string command) {
    return DetectedEditor{std::string(e.id), std::string(e.label), std::move(command), true, {}};
  };
  for (auto name : e.cli_names)
    if (!name.empty())
      if (auto p = find_on_path(name)) return found(*p);
  for (auto f : e.fixed_paths) {
    struct stat st {};
    const std::string path = prefixed(f);
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return found(core::text::lossy_utf8(path));
  }
  // With just the application folder found there is no program path to store, so the command is
  // the marker plus the folder's stem, such as "__mac_open__:Zed" for "/Applications/Zed.app".
  // open_in_editor_command recognises the prefix, and program_of_app looks the name up again.
  if (auto bundle = app_bundle_path(e.id))
    return found(std::string(kAppOpenMarker) + bundle->stem().string());
  return std::nullopt;
}

// The result is in table order and reflects the disk at this moment, independent of the cache.
std::vector<DetectedEditor> quick_pass() {
  std::vector<DetectedEditor> out;
  for (const auto& e : known_editors())
    if (auto d = detect_editor(e)) out.push_back(std::move(*d));
  return out;
}

// Expects scan_running to be set already by spawn_editor_scan, and clears it. A null link is
// allowed and makes the scan silent.
void run_editor_scan(const std::shared_ptr<AppLink>& app) {
  // Braced initialisers run from left to right, so the time is taken after detection and the two
  // general icons, but before the tools' own icons.
  EditorsListResult result{quick_pass(), icon_data_url("finder"), icon_data_url("system"),
                           now_ms()};
  for (auto& e : result.editors) e.icon_data_url = icon_data_url(e.id);
  {
    std::lock_guard lock(cache().mutex);
    // Stops a later load_once from replacing this fresh list with the older one in the file.
    cache().loaded = true;
    cache().list = result;
    cache().refreshed_at = std::chrono::steady_clock::now();
  }
  (void)core::fs::atomic_write(cache_file_path(), to_json(result).dump(2));
  // Done before it is announced: a listener that asks again on the event finds
  // the fresh list instead of a scan still marked as running.
  scan_running.store(false);
  if (app) app->with([&](App& a) { a.emitter().emit(core::events::kEditorsUpdated, result); });
  logging::debug(kLogTarget, "editors background scan complete",
                 {logging::field("n", result.editors.size())});
}

bool editor_scan_running() {
  return scan_running.load();
}

void spawn_editor_scan(App* app) {
  bool expected = false;
  // Of several simultaneous callers one turns the flag from false to true; the rest find it set
  // and leave at once.
  if (!scan_running.compare_exchange_strong(expected, true)) return;
  {
    std::lock_guard lock(cache().mutex);
    load_once(cache());
    // A list finished 299 s ago ends the call here; at 300 s a new scan starts. The steady clock
    // keeps the age right when the system time is changed. A list read from the file has no
    // `refreshed_at`, so the first call after start-up does scan.
    if (cache().list && cache().refreshed_at &&
        std::chrono::steady_clock::now() - *cache().refreshed_at < std::chrono::seconds(300)) {
      // The flag was claimed above; leaving it set would block later scans for the rest of the
      // process.
      scan_running.store(false);
      return;
    }
  }
  // The scan may outlive the application: it holds the application's link.
  auto link = app ? app->link() : nullptr;
  // Without a thread nobody else would clear the flag, so it is released here.
  if (!core::start_detached_thread("editors-scan", [link] { run_editor_scan(link); }))
    scan_running.store(false);
}

std::expected<std::optional<std::string>, std::string> resolve_editor(
    std::optional<std::string_view> requested) {
  std::vector<DetectedEditor> list;
  bool cached_list = false;
  {
    std::lock_guard lock(cache().mutex);
    load_once(cache());
    if (cache().list) {
      // A copy, so that the lookups below work without the mutex while a scan may replace the
      // cached list.
      list = cache().list->editors;
      cached_list = true;
    }
  }
  // Quick detection touches the disk: never under the cache's mutex.
  if (!cached_list) list = quick_pass();
  const std::string trimmed(core::text::trim_unicode(requested.value_or("")));
  const std::string low = lower(trimmed);
  if (is_default_word(low)) return std::nullopt;
  if (low == "editor") {
    // The choice "editor" leaves the tool open: Cursor first, then Visual Studio Code, then
    // whatever heads the list, then the program in VORREL_APP_EDITOR. If none exists, the empty
    // result sends the caller to the default application.
    for (const char* id : {"cursor", "code"})
      for (const auto& e : list)
        if (e.id == id) return e.command;
    if (!list.empty()) return list.front().command;
    if (const char* env = std::getenv("VORREL_APP_EDITOR"); env && *env) return std::string(env);
    return std::nullopt;
  }
  for (const auto& e : list)
    if (e.id == low) return e.command;
  // A tool of the table not detected: its own program name, found on the search path.
  for (const auto& k : known_editors())
    if (k.id == low) return trimmed;
  // Any other program is started only when the user configured it as the editor.
  if (const char* env = std::getenv("VORREL_APP_EDITOR"); env && trimmed == env) return trimmed;
  return std::unexpected("unknown editor: " + trimmed);
}

// Combines what is on the disk now with the icons and entries remembered from earlier. It answers
// without waiting for the scan it requests at the end, so new icons show up in a later call.
commands::Answer<EditorsListResult> editors_list_command() {
  std::optional<EditorsListResult> cached;
  {
    std::lock_guard lock(cache().mutex);
    load_once(cache());
    cached = cache().list;
  }
  const auto quick = quick_pass();
  EditorsListResult answer{quick, std::nullopt, std::nullopt, now_ms()};
  if (cached) {
    std::map<std::string, DetectedEditor> merged;
    for (const auto& e : cached->editors) merged[e.id] = e;
    for (auto& [id, e] : merged) {
      (void)id;
      // Remembered tools start as unavailable and the quick result switches the present ones back
      // on. With code and zed cached and code and kitty found now, code is available with its new
      // command, zed stays listed as unavailable, and kitty is added without an icon.
      e.available = false;
    }
    for (const auto& q : quick) {
      auto it = merged.find(q.id);
      if (it == merged.end()) {
        merged[q.id] = q;
      } else {
        it->second.command = q.command;
        it->second.available = true;
      }
    }
    answer.editors.clear();
    // Restores table order, which the map lost by sorting on ids. Entries are erased as they are
    // placed, so what remains are cached ids unknown to the table; they follow at the end in id
    // order.
    for (const auto& k : known_editors())
      if (auto it = merged.find(std::string(k.id)); it != merged.end()) {
        answer.editors.push_back(it->second);
        merged.erase(it);
      }
    for (auto& [id, e] : merged) answer.editors.push_back(e);
    answer.finder_icon = cached->finder_icon;
    answer.system_icon = cached->system_icon;
  }
  {
    std::lock_guard lock(cache().mutex);
    // Stored if there is still no list: a scan may have finished since the copy was taken, and its
    // list has the icons. `refreshed_at` is left alone, so this quick list does not delay the
    // scan.
    if (!cache().list) cache().list = answer;
  }
  spawn_editor_scan(nullptr);
  return answer;
}

// Settles the choice first, then the path, then starts the tool according to its kind. A success
// means a program was started on the target, not that it could open it.
commands::Answer<std::nullptr_t> open_in_editor_command(OpenInEditorArgs a) {
  const auto settings = store::load_settings();
  std::string choice = a.editor ? std::string(core::text::trim_unicode(*a.editor)) : std::string();
  // A missing or blank editor argument falls back to the target configured in the settings, which
  // may itself be one of the default words.
  if (choice.empty()) choice = settings.default_open_target;
  struct stat st {};
  if (::stat(a.path.c_str(), &st) != 0)
    return std::unexpected("path not found: " + core::limits::quoted(a.path));
  const std::string target = platform::canonical_path_string(a.path);
  const std::string low = lower(core::text::trim_unicode(choice));
  constexpr auto done = commands::done_or_error;
  if (is_default_word(low)) return done(open_default(target));
  const EditorKind kind = editor_kind(low);
  // Terminals bypass resolve_editor and the cached list: their program is looked up by application
  // name when needed and started in the target's folder.
  if (kind == K::Terminal)
    return done(
        open_with_app(std::string(terminal_app(low)), folder_for_target(target).string(), true));
  auto resolved = resolve_editor(choice);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& command = *resolved;
  if (kind == K::GitClient) {
    // Git clients open a repository folder, so for a file they are given its parent.
    const std::string folder = folder_for_target(target).string();
    if (!command) {
      const std::string app = low == "fork"         ? "Fork"
                              : low == "sourcetree" ? "SourceTree"
                                                    : "GitHub Desktop";
      return done(open_with_app(app, folder, false));
    }
    if (command->starts_with(kAppOpenMarker))
      return done(open_with_app(command->substr(kAppOpenMarker.size()), folder, false));
    auto started = start_detached(*command, {folder});
    if (!started) return std::unexpected("failed to open " + low + ": " + started.error());
    return nullptr;
  }
  // Reached for the choice "editor" when no tool was detected and no program is configured.
  if (!command) return done(open_default(target));
  if (command->starts_with(kAppOpenMarker))
    return done(open_with_app(command->substr(kAppOpenMarker.size()), target, false));
  std::vector<std::string> args;
  if (kind == K::CodeLike && a.line)
    args = {"-g", target + ":" + std::to_string(*a.line)};
  else
    args = {target};
  auto started = start_detached(*command, std::move(args));
  if (!started)
    return std::unexpected("failed to open editor `" + *command + "`: " + started.error());
  return nullptr;
}

}  // namespace vorrel::editors
