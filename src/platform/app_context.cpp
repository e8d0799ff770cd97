/*
 * Builds the start-up configuration, renders the content security policy, reads the embedded front
 * end and decides which shell operations a window may call. One directive list feeds the policy
 * text, rendered plain for the stored copy or with extra script sources for a given page. An asset
 * request is cleaned into a path, turned into candidate table keys and answered by the first key
 * that a binary search finds and Brotli unpacks. The command check combines two constant tables:
 * operations by group, and globs over window labels.
 */
#include "platform/app_context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::app_context {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::app_context";

// The loopback servers and the application's own schemes, in the order the policy lists them.
constexpr std::array kLocalSources = {"'self'",
                                      "asset:",
                                      "media:",
                                      "http://asset.localhost",
                                      "https://asset.localhost",
                                      "http://media.localhost",
                                      "https://media.localhost",
                                      "asset://localhost",
                                      "media://localhost",
                                      "http://127.0.0.1:*",
                                      "http://localhost:*"};
// Outside services; the front end's copy of the policy (frontend/scripts/csp.mjs) names the same.
constexpr std::array kImageHosts = {
    "https://img.agora-social.com", "https://files.agora-social.com",
    "https://static.agora-social.com", "https://video.agora-social.com"};
// These go into connect-src, while the image hosts above go into img-src; the two lists do not
// feed each other.
constexpr std::array kConnectHosts = {"https://api.zentari.ai",
                                      "https://zentari.ai",
                                      "https://auth.zentari.ai",
                                      "https://accounts.zentari.ai",
                                      "https://api.urorazadi.app",
                                      "https://api.github.com",
                                      "https://github.com",
                                      "https://objects.githubusercontent.com",
                                      "https://release-assets.githubusercontent.com"};

using Directive = std::pair<std::string, std::vector<std::string>>;

// Built afresh on each call. The result is a vector of pairs rather than a map, so the directives
// keep the order written here when they are rendered.
std::vector<Directive> directives() {
  auto local = std::vector<std::string>(kLocalSources.begin(), kLocalSources.end());
  auto img = local;
  img.insert(img.end(), {"data:", "blob:"});
  img.insert(img.end(), kImageHosts.begin(), kImageHosts.end());
  img.push_back("https:");
  auto media = local;
  media.push_back("blob:");
  media.push_back("http://127.0.0.1:*");  // the loopback media server (a port of each run)
  // Written out instead of starting from the local list, because the asset: and media: schemes are
  // left out and the ipc: ones added. A source added to kLocalSources therefore reaches images and
  // media but not connections.
  std::vector<std::string> connect = {"'self'",
                                      "ipc:",
                                      "http://ipc.localhost",
                                      "https://ipc.localhost",
                                      "http://127.0.0.1:*",
                                      "http://localhost:*"};
  connect.insert(connect.end(), kConnectHosts.begin(), kConnectHosts.end());
  connect.insert(connect.end(), {"ws:", "wss:"});
  // default-src is the fallback for fetch directives that are not listed. base-uri and form-action
  // have no such fallback, so dropping them would lift their restriction instead of leaving them
  // at 'self'.
  return {{"default-src", {"'self'"}},
          {"img-src", img},
          {"media-src", media},
          {"style-src", {"'self'", "'unsafe-inline'"}},
          {"font-src", {"'self'", "data:"}},
          {"script-src", {"'self'"}},
          {"connect-src", connect},
          {"frame-src", {"'none'"}},
          {"object-src", {"'none'"}},
          {"base-uri", {"'none'"}},
          {"form-action", {"'none'"}}};
}

// Renders "name source source; name source" with no trailing separator. The additions are appended
// exactly as given, so each must already be a complete source expression, quotes included, such as
// 'nonce-abc' or 'sha256-...'.
std::string policy_text(const std::vector<std::string>& script_additions) {
  std::string out;
  for (const auto& [name, sources] : directives()) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
    // The fixed script-src holds just 'self', so an inline script runs only when its hash or nonce
    // arrives through the additions.
    if (name == "script-src")
      for (const auto& s : script_additions) out += " " + s;
  }
  return out;
}

// Shell operations granted to the application's windows, by group.
const std::map<std::string, std::vector<std::string>, std::less<>>& grants() {
  // Built on the first call and shared by reference afterwards. The transparent std::less<> lets
  // command_allowed look up a group by string_view without making a string.
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "set_app_theme", "supports_multiple_windows", "version", "shell_version"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "install"}},
      {"webview",
       {"create_webview", "create_webview_window", "get_all_webviews", "internal_toggle_devtools",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
        "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_always_on_top",
        "set_decorations",
        "set_focus",
        "set_ignore_cursor_events",
        "set_position",
        "set_shadow",
        "set_size",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "show",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"}},
  };
  return table;
}

// Globs matched against the whole label: "session-*" accepts "session-12" and also "session-", but
// not "session". The entries without a star accept exactly that label.
constexpr std::array kGrantedWindows = {"main", "pet", "session-*", "theme-editor"};

}  // namespace

// The binary search relies on the table being sorted by the byte order that string_view compares
// with; a misplaced entry could be reported as missing although it is there. The result points
// into the table itself.
const AssetFile* AssetTable::find(std::string_view path) const {
  const AssetFile* begin = assets_->files;
  const AssetFile* end = begin + assets_->file_count;
  auto it = std::lower_bound(begin, end, path, [](const AssetFile& f, std::string_view p) {
    return std::string_view(f.path) < p;
  });
  // lower_bound gives the first entry not less than the path, which may be another file: searching
  // "/b.js" between "/a.js" and "/c.js" lands on "/c.js". The end test must come first, since the
  // end entry cannot be read.
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

// Gives nothing both for an unknown path and for an entry that fails to unpack; just the second
// case is logged as an error.
std::optional<std::string> AssetTable::read_asset(std::string_view path) const {
  const AssetFile* f = find(path);
  if (!f) return std::nullopt;
  std::string out(f->size, '\0');
  // Goes in as the room in the buffer and comes out as the number of bytes written. A stream
  // longer than the table's size fails in the decoder, and a shorter one is caught by the size
  // comparison below.
  std::size_t size = out.size();
  auto status = BrotliDecoderDecompress(f->stored, assets_->blob + f->offset, &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != f->size) {
    logging::error(kLogTarget, "embedded asset does not decompress",
                   {logging::field("path", std::string(path))});
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < assets_->file_count; ++i) out.emplace_back(assets_->files[i].path);
  return out;
}

// The path must be spelled as in the page table. A path that is not there still gets the hashes
// shared by all pages.
std::vector<std::string> AssetTable::csp_hashes_for_page(std::string_view path) const {
  std::vector<std::string> out(assets_->script_hashes,
                               assets_->script_hashes + assets_->script_hash_count);
  for (std::size_t i = 0; i < assets_->page_count; ++i) {
    if (std::string_view(assets_->pages[i].path) != path) continue;
    // Stops at the nullptr terminator, so a page without inline scripts needs an array holding
    // just that terminator, not a null array.
    for (auto h = assets_->pages[i].hashes; *h; ++h) out.emplace_back(*h);
  }
  return out;
}

// Suffixes are compared with case, so "A.PNG" is served as application/octet-stream. ".mjs" needs
// its own test because such a name does not end in ".js".
std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ttf")) return "font/ttf";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// The order of the tests matters: a page under /assets/ still gets "no-store". The argument needs
// its leading slash, or a file from that folder falls through to "no-cache". The max-age is 365
// days of 86400 seconds.
std::string_view cache_control_for(std::string_view table_path) {
  if (table_path.ends_with(".html")) return "no-store";  // a served page names its window's token
  if (table_path.starts_with("/assets/")) return "public, max-age=31536000, immutable";
  return "no-cache";
}

// For "/settings/?x=1" the path becomes "settings", and the keys tried are "/settings",
// "/settings.html", "/settings/index.html" and "/index.html".
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           std::string* error) {
  std::string_view p = request_path;
  // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of the
  // file name.
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = core::text::percent_decode(p);
  // One leading slash goes here and one is put back when the key is made, so "a.js" and "/a.js"
  // find the same entry.
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string key = "/" + candidates[i];
    if (auto body = table.read_asset(key)) {
      // The type follows the key that answered, not the request: a missing "/x.js" that falls back
      // to the front page is sent as text/html.
      return ResolvedAsset{key, std::move(*body), content_type_for(key)};
    }
    // With four candidates this is i = 2, where the next try is the fallback. The last round, i =
    // 3, logs nothing, because its failure goes to the caller as the error.
    if (i + 2 == std::size(candidates))
      logging::debug(kLogTarget, fmt::format("asset {} not found; fallback to index.html", path));
    else if (i + 1 < std::size(candidates))
      logging::debug(kLogTarget,
                     fmt::format("asset {} not found; trying {}", key, candidates[i + 1]));
  }
  if (error) *error = fmt::format("asset not found: {}", path);
  return std::nullopt;
}

// The pointer refers into the windows vector and is invalid once that vector reallocates. With
// duplicate labels the first one wins; an unknown label gives nullptr.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppContext::csp_for_page(std::string_view path,
                                     const std::vector<std::string>& script_sources) const {
  auto sources = assets.csp_hashes_for_page(path);
  sources.insert(sources.end(), script_sources.begin(), script_sources.end());
  return policy_text(sources);
}

std::string content_security_policy() {
  return policy_text({});
}

// Keeps just the latest star and the text position where its run ends, and on a mismatch lengthens
// that run by one character. For "a*b" against "abcb" the first "b" matches too early, so the run
// grows to "b" and then "bc", and the last "b" completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  // '*' matches any run of characters; everything else matches itself.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a star in the pattern is a wildcard even where the
    // text holds a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Going back to the latest star is enough, since whatever an earlier star could take in
      // addition, this one can take as well.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars match nothing and were skipped above; any other leftover means the text ended
  // too soon. An empty pattern matches just an empty text.
  return p == pattern.size();
}

// "plugin:window|show" splits into the group "window" and the operation "show"; both must be in
// the table and the label must fit a granted glob. The grants are the same for each window that
// fits, and a key without the prefix or the bar is refused.
bool command_allowed(std::string_view key, std::string_view window_label) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return false;
  auto rest = key.substr(prefix.size());
  // The first bar splits the key. A second one would stay in the operation, which then equals no
  // table entry.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto group = grants().find(rest.substr(0, bar));
  if (group == grants().end()) return false;
  auto op = rest.substr(bar + 1);
  if (std::find(group->second.begin(), group->second.end(), op) == group->second.end())
    return false;
  return std::any_of(kGrantedWindows.begin(), kGrantedWindows.end(),
                     [&](const char* pattern) { return glob_match(pattern, window_label); });
}

// Product identity and the asset table come from the member initialisers; data_root stays empty
// for the application to set. The updater must be filled before the plug-in settings, which copy
// its values.
AppContext build() {
  AppContext context;
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vorrel";
  main.width = 1200;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  // Hidden here and not created below, both against the defaults, so this declaration alone puts
  // no window on the screen.
  main.visible = false;
  main.focus = true;
  main.transparent = true;
  main.create = false;
  context.windows.push_back(main);
  context.csp = content_security_policy();
  context.updater.endpoints = {
      "https://github.com/urorazadi/vorrel-app/releases/download/vorrel-desktop-latest/"
      "latest.json"};
  // The public half only; the signing key never leaves the release machine.
  context.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDVBM0FFRjg3RTI2M0RCNApSV1MwUFNaKytL"
      "NmoxV3M0M29tQ1kzU1g1U0JUblhQNVNPN0dLU0czTFQ5WkhBcnNLUDVkYXBVMAo=";
  // nlohmann::json turns a brace list into an object when each element is a pair headed by a
  // string, and into an array otherwise, so "schemes" holds the array ["vorrel"].
  context.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {"vorrel"}}}}}},
      {"updater", {{"endpoints", context.updater.endpoints}, {"pubkey", context.updater.pubkey}}}};
  return context;
}

}  // namespace vorrel::app_context
