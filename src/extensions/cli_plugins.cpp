/*
 * Manages plugins by running the command-line tool and turning its output into records and
 * messages. Commands that take a name or source check it first, then run the blocking call through
 * `pool_task`, whose outer result says whether the job itself ran and whose inner result carries
 * the tool's answer. The list joins three sources: the tool's plugin list, its inspection output
 * and the disabled entries of `config.toml`. Install, update, enable, disable and uninstall ask
 * the session manager for a respawn once the tool has succeeded.
 */
#include "extensions/cli_plugins.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/url/parse.hpp>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "extensions/mcp_cache.hpp"
#include "extensions/pool_task.hpp"
#include "platform/paths.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::extensions::cli_plugins {

namespace text = core::text;

namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim_unicode(s));
}

// A member's text, trimmed; empty when the member is missing or no string.
std::string member_text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return trimmed(it->get_ref<const std::string&>());
}

std::optional<std::string> non_empty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

std::uint32_t count_of(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

// The first 400 characters of the standard error, else of the standard output, else of the
// fallback.
std::string failure_text(const cli_exec::CliRunOutput& out, std::string_view fallback,
                         std::size_t limit = 400) {
  // The mixed conditional yields a new string, whose life the reference extends, so the fallback
  // case does not dangle.
  const std::string& chosen = !out.stderr_text.empty()   ? out.stderr_text
                              : !out.stdout_text.empty() ? out.stdout_text
                                                         : std::string(fallback);
  return text::truncate_chars(chosen, limit);
}

core::records::PluginAction action_result(const std::string& name, std::string message) {
  return {.name = name, .message = std::move(message)};
}

boost::asio::awaitable<void> respawn(App& app, const ManagerPtr& mgr) {
  // A null manager skips the respawn, and the action still succeeds.
  if (mgr) co_await mgr->soft_respawn(app, "settings");
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string last_piece(std::string_view s, std::string_view separators) {
  // Text without a separator comes back whole, and text ending in one gives an empty piece, which
  // `plugin_name_from_source` turns into no name.
  const auto at = s.find_last_of(separators);
  return std::string(at == std::string_view::npos ? s : s.substr(at + 1));
}

std::string strip_git_suffixes(std::string s) {
  while (ends_with(s, ".git")) s.resize(s.size() - 4);
  return s;
}

bool is_drive_path(std::string_view s) {
  return s.size() >= 3 && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

}  // namespace

// ---- the list ---------------------------------------------------------------------------

std::vector<std::string> parse_quoted_strings(std::string_view s) {
  // Everything outside quotes is skipped, so `["x/y", 'z']` gives `x/y` and `z`, and the commas
  // and brackets need no handling. The other kind of quote is plain text inside an item, and an
  // item left open at the end of the input is still taken.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char quote = s[i++];
    if (quote != '"' && quote != '\'') continue;
    std::string item;
    while (i < s.size() && s[i] != quote) {
      // A backslash is dropped and the next character taken as it stands, so an escaped quote does
      // not end the item. A lone backslash at the very end is dropped.
      if (s[i] == '\\' && i + 1 < s.size())
        ++i;
      else if (s[i] == '\\') {
        ++i;
        continue;
      }
      item += s[i++];
    }
    if (i < s.size()) ++i;  // the closing quote
    if (auto t = trimmed(item); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::set<std::string> read_disabled_plugin_entries(std::string_view config_text) {
  // A line scan for one key, not a TOML parser: it looks only at `disabled` below a line that
  // reads exactly `[plugins]` once trimmed, and takes the list on one line or spread over several.
  std::set<std::string> out;
  bool inside = false, collecting = false;
  std::string buffer;
  auto add_all = [&](std::string_view from) {
    for (auto& entry : parse_quoted_strings(from)) out.insert(std::move(entry));
  };
  for (auto raw : text::split_lines(config_text)) {
    const auto line = text::trim(raw);
    if (starts_with(line, "[")) {
      // A line starting with `[` while a list is still open ends the scan; the unfinished list
      // adds nothing.
      if (collecting) return out;
      inside = line == "[plugins]";
      continue;
    }
    if (!inside) continue;
    if (collecting) {
      // The space keeps the joined lines apart; the quoted strings are picked out only once the
      // closing bracket has arrived.
      buffer += ' ';
      buffer += line;
      if (line.find(']') != std::string_view::npos) {
        add_all(buffer);
        buffer.clear();
        collecting = false;
      }
      continue;
    }
    if (!starts_with(line, "disabled")) continue;
    // 8 is the length of `disabled`. Requiring `=` next rejects longer keys: `disabled_x = 1`
    // leaves `_x = 1`.
    const auto rest = text::trim(line.substr(8));
    if (!starts_with(rest, "=")) continue;
    const auto value = text::trim(rest.substr(1));
    const bool open = value.find('[') != std::string_view::npos;
    const bool close = value.find(']') != std::string_view::npos;
    if (open && close)
      add_all(value);
    else if (open) {
      buffer = std::string(value);
      collecting = true;
    }
  }
  return out;
}

InspectIndex index_inspect_plugins(const Json& inspect) {
  InspectIndex index;
  if (!inspect.is_object() || !inspect.contains("plugins") || !inspect["plugins"].is_array())
    return index;
  for (const auto& item : inspect["plugins"]) {
    const auto name = member_text(item, "name");
    if (name.empty()) continue;
    PluginInspectInfo info;
    const auto path = non_empty(member_text(item, "path"));
    info.scope = non_empty(member_text(item, "scope"));
    if (item.is_object() && item.contains("provides")) {
      const auto& p = item["provides"];
      PluginProvides provides;
      if (p.is_object()) {
        provides.skills = count_of(p, "skills");
        provides.agents = count_of(p, "agents");
        provides.mcp_servers =
            p.contains("mcpServers") ? count_of(p, "mcpServers") : count_of(p, "mcp_servers");
        provides.hooks = p.contains("hooks") && p["hooks"].is_boolean() && p["hooks"].get<bool>();
      }
      info.provides = provides;
    }
    // Each named plugin is filed under its name and, when it has one, under `path:` plus its path.
    // `build_plugin_list` looks up the path first, since two plugins may share a name; a repeated
    // name keeps the last entry.
    index[name] = info;
    if (path) index["path:" + *path] = info;
  }
  return index;
}

bool plugin_disabled(const PluginListEntry& e, const std::set<std::string>& disabled) {
  // An entry may name the plugin by itself, as the last segment of a longer key, or through its
  // repository key, also behind a prefix: `x/y/lint` disables the plugin `lint`, and a plugin with
  // the repository key `y/lint` as well.
  for (const auto& d : disabled) {
    if (d == e.name) return true;
    if (const auto slash = d.rfind('/');
        slash != std::string::npos && d.substr(slash + 1) == e.name)
      return true;
    if (e.repo_key && (d == *e.repo_key || ends_with(d, "/" + *e.repo_key))) return true;
  }
  return false;
}

std::expected<std::vector<PluginListEntry>, std::string> build_plugin_list(
    std::string_view list_stdout, const InspectIndex& index,
    const std::set<std::string>& disabled) {
  Json list;
  try {
    list = Json::parse(list_stdout);
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Failed to parse plugin list JSON: ") + e.what());
  }
  if (!list.is_array()) return std::unexpected(std::string("plugin list JSON is not an array"));
  std::vector<PluginListEntry> entries;
  for (const auto& item : list) {
    PluginListEntry e;
    e.name = member_text(item, "name");
    if (e.name.empty()) continue;
    e.version = non_empty(member_text(item, "version"));
    e.source = non_empty(member_text(item, "source"));
    e.marketplace = non_empty(member_text(item, "marketplace"));
    e.path = non_empty(member_text(item, "path"));
    e.repo_key = non_empty(item.contains("repo_key") ? member_text(item, "repo_key")
                                                     : member_text(item, "repoKey"));
    if (auto status = member_text(item, "status"); !status.empty()) e.status = std::move(status);
    // Compares the repository key too, so it comes after that field is set.
    e.enabled = !plugin_disabled(e, disabled);
    const PluginInspectInfo* info = nullptr;
    if (e.path)
      if (auto it = index.find("path:" + *e.path); it != index.end()) info = &it->second;
    if (!info)
      if (auto it = index.find(e.name); it != index.end()) info = &it->second;
    // The inspection's scope counts most, then the marketplace name, then a path that contains
    // `installed-plugins`; without them the scope keeps its default.
    if (info && info->scope)
      e.scope = info->scope;
    else if (e.marketplace)
      e.scope = e.marketplace;
    else if (e.path && e.path->find("installed-plugins") != std::string::npos)
      e.scope = "user";
    if (info) e.provides = info->provides;
    entries.push_back(std::move(e));
  }
  // Ordering ignores ASCII case, and the repository key settles equal names. Entries equal in both
  // keep the tool's order because the sort is stable.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto la = text::ascii_lower(a.name), lb = text::ascii_lower(b.name);
    if (la != lb) return la < lb;
    return a.repo_key.value_or("") < b.repo_key.value_or("");
  });
  return entries;
}

std::expected<std::vector<PluginListEntry>, std::string> list_installed_plugins() {
  // The inspection runs beside the list. A list that fails ends the answer; the inspection is
  // then waited for as the function returns (it has its own limit of 12 s).
  auto inspect = std::async(std::launch::async, [] { return cli_exec::run_inspect_json(); });
  auto list = cli_exec::run_plugin_list_json();
  if (!list) return std::unexpected(list.error());
  if (!list->success) return std::unexpected(failure_text(*list, "vorrel plugin list failed"));
  // Empty output means no plugins; the JSON parser would report it as an error.
  if (list->stdout_text.empty()) return std::vector<PluginListEntry>{};
  std::set<std::string> disabled;
  {
    auto config = core::fs::read_file(platform::paths::home_dir() / ".vorrel" / "config.toml");
    // A config that is missing, unreadable or not UTF-8 leaves the set empty, so the plugins show
    // as enabled.
    if (config && text::is_valid_utf8(*config)) disabled = read_disabled_plugin_entries(*config);
  }
  InspectIndex index;
  // The inspection only adds scope and provided items. When it fails or does not parse, the list
  // is built with an empty index rather than refused.
  if (auto run = inspect.get(); run && run->success && !run->stdout_text.empty()) {
    auto parsed = Json::parse(run->stdout_text, nullptr, false);
    if (!parsed.is_discarded()) index = index_inspect_plugins(parsed);
  }
  return build_plugin_list(list->stdout_text, index, disabled);
}

// ---- install and naming -------------------------------------------------------------------

std::expected<std::string, std::string> normalize_plugin_source(std::string_view source) {
  std::string s = trimmed(source);
  // One matching pair of quotes around the whole text is removed, and the spaces inside it after
  // that; the size check keeps a single quote character from counting as both ends.
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = trimmed(std::string_view(s).substr(1, s.size() - 2));
  if (auto url = boost::urls::parse_uri(s); url && text::ascii_lower(url->scheme()) == "file") {
    const auto host = url->encoded_host();
    // A file URL with no host or `localhost` becomes a plain path, in which `my%20plugin` reads
    // `my plugin`. Another host leaves the URL as it is.
    if (host.empty() || text::iequals_ascii(host, "localhost")) {
      // The parsed view points into `s`, so the path is copied out before `s` is overwritten.
      std::string path = url->path();  // percent-decoded
      if (!path.empty()) s = path;
    }
  }
  s = trimmed(s);
  if (s.empty()) return std::unexpected(std::string("plugin source required"));
  return s;
}

std::optional<std::string> plugin_name_from_source(std::string_view raw) {
  // The order of the checks matters, since the forms overlap: a source starting with `git@` has to
  // be taken before the general `@` rule, which would answer `git`. A URL ending in `/x/y.git/`
  // gives `y`, `x/y@v1` gives `y`, and `lint@market` gives `lint`.
  std::string s = trimmed(raw);
  auto named = [](std::string name) -> std::optional<std::string> {
    if (name.empty()) return std::nullopt;
    return name;
  };
  if (const auto hash = s.find('#'); hash != std::string::npos) {
    auto fragment = std::string_view(s).substr(hash + 1);
    fragment = fragment.substr(0, fragment.find('?'));
    const auto piece = trimmed(fragment);
    // A fragment names the plugin only when it is a plain word: `x/y#lint?z` gives `lint`. One
    // holding a slash, backslash or colon is ignored, and the part before `#` decides.
    if (!piece.empty() && piece.find_first_of("/\\:") == std::string::npos) return piece;
    s = trimmed(std::string_view(s).substr(0, hash));
    if (s.empty()) return std::nullopt;
  }
  if (starts_with(s, "git@")) return named(strip_git_suffixes(last_piece(s, ":/")));
  if (s.find("://") != std::string::npos) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return named(strip_git_suffixes(last_piece(s, "/")));
  }
  if (starts_with(s, "/") || starts_with(s, "~") || is_drive_path(s)) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return named(last_piece(s, "/\\"));
  }
  if (const auto at = s.find('@'); at != std::string::npos) {
    const auto before = s.substr(0, at);
    if (before.empty()) return std::nullopt;
    if (before.find('/') != std::string::npos) return named(last_piece(before, "/"));
    return before;
  }
  if (s.find('/') != std::string::npos) return named(last_piece(s, "/"));
  return named(s);
}

std::optional<std::string> refuse_option_like(std::string_view value, std::string_view what) {
  // The value becomes an argument of its own on the tool's command line, where a leading dash
  // would be read as an option. Trimming first catches a dash behind spaces.
  if (starts_with(trimmed(value), "-")) return std::string(what) + " must not start with '-'";
  return std::nullopt;
}

// ---- validate and details ----------------------------------------------------------------

ValidateRun run_plugin_validate(const std::optional<std::string>& path_or_name) {
  const std::string t = path_or_name ? trimmed(*path_or_name) : std::string();
  if (t.empty()) return {std::nullopt, cli_exec::run_cli_with_timeout({"plugin", "validate"}, 30)};
  std::string target = t;
  const bool remote = starts_with(t, "git@") || t.find("://") != std::string::npos;
  const bool local =
      !remote && (starts_with(t, "~") || t.find_first_of("/\\") != std::string::npos);
  if (!local) {
    const auto name = trimmed(std::string_view(t).substr(0, t.find('@')));
    if (!name.empty()) {
      target = name;
      // The tool's own list translates the name into the installed path. The first entry with that
      // name and a path wins; when the lookup fails or finds none, the bare name is validated.
      auto lookup = cli_exec::run_cli_with_timeout({"plugin", "list", "--json"}, 30);
      if (lookup && lookup->success && !lookup->stdout_text.empty()) {
        auto list = Json::parse(lookup->stdout_text, nullptr, false);
        if (list.is_array())
          for (const auto& item : list) {
            if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
            if (trimmed(item["name"].get_ref<const std::string&>()) != name) continue;
            if (auto path = member_text(item, "path"); !path.empty()) {
              target = path;
              break;
            }
          }
      }
    }
  }
  return {target, cli_exec::run_cli_with_timeout({"plugin", "validate", target}, 30)};
}

core::records::PluginValidateReport validate_report(const std::optional<std::string>& target,
                                                    const CliRun& run) {
  core::records::PluginValidateReport report{.path = target};
  if (!run) {
    report.messages.push_back(run.error());
    if (text::ascii_lower(run.error()).find("not found") != std::string::npos)
      report.reason = "cli_missing";
    return report;
  }
  const auto combined = trimmed(text::ascii_lower(run->stderr_text + "\n" + run->stdout_text));
  auto has = [&](std::string_view needle) { return combined.find(needle) != std::string::npos; };
  // An outdated tool is recognised by its complaint about the subcommand. The general phrases
  // count only when the text also mentions `validate`, because they could stem from something
  // else; standard error and standard output are searched together in lower case.
  const bool too_old = !combined.empty() &&
                       (has("unrecognized subcommand") || has("unknown subcommand") ||
                        has("unexpected subcommand") || has("invalid subcommand") ||
                        (has("validate") && (has("unexpected argument") || has("unrecognized") ||
                                             has("unknown command") || has("unknown argument"))));
  if (too_old) {
    report.messages.push_back(
        "This Vorrel CLI does not support `plugin validate`; version 0.2.112 or newer is "
        "required. Run `vorrel update`, then fully restart the app.");
    report.reason = "cli_too_old";
    return report;
  }
  report.ok = run->success;
  // Standard error comes first, and a line already listed is left out, so text printed on both
  // streams shows once.
  std::vector<std::string> lines;
  for (const auto* stream : {&run->stderr_text, &run->stdout_text})
    for (auto raw : text::split_lines(*stream)) {
      auto line = trimmed(raw);
      if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.push_back(std::move(line));
    }
  if (lines.empty())
    lines.push_back(run->success ? "Plugin manifest is valid." : "Plugin validation failed.");
  report.messages = std::move(lines);
  return report;
}

// ---- commands -----------------------------------------------------------------------------

boost::asio::awaitable<commands::Answer<core::records::PluginList>> plugins_list_command(App& app,
                                                                                         NoArgs) {
  auto job = [] { return list_installed_plugins(); };
  auto built = co_await pool_task(app, job, "plugin");
  if (!built) co_return std::unexpected(built.error());
  // A tool failure is still an answer here, with its text in the record's `error`; only a job that
  // did not run at all fails the command.
  if (!*built) co_return core::records::PluginList{.error = built->error()};
  co_return core::records::PluginList{.plugins = std::move(**built)};
}

boost::asio::awaitable<commands::Answer<core::records::PluginValidateReport>>
plugin_validate_command(App& app, ValidateArgs args) {
  if (args.path_or_name)
    if (auto refused = refuse_option_like(*args.path_or_name, "plugin name"))
      co_return std::unexpected(*refused);
  auto job = [&args] { return run_plugin_validate(args.path_or_name); };
  auto ran = co_await pool_task(app, job, "plugin");
  if (!ran) co_return std::unexpected(ran.error());
  co_return validate_report(ran->target, ran->run);
}

boost::asio::awaitable<commands::Answer<core::records::PluginDetails>> plugin_details_command(
    App& app, DetailsArgs args) {
  const auto name = trimmed(args.name);
  if (name.empty()) co_return std::unexpected(std::string("plugin name required"));
  if (auto refused = refuse_option_like(name, "plugin name")) co_return std::unexpected(*refused);
  auto job = [&name] { return cli_exec::run_cli_with_timeout({"plugin", "details", name}, 30); };
  auto ran = co_await pool_task(app, job, "plugin");
  // Three layers are peeled off in turn: the pool job, the run of the tool, and the success the
  // tool itself reports.
  if (!ran) co_return std::unexpected(ran.error());
  if (!*ran) co_return std::unexpected((*ran).error());
  if (!(*ran)->success)
    co_return std::unexpected(failure_text(**ran, "failed to load details for " + name));
  co_return core::records::PluginDetails{.name = name, .details = (*ran)->stdout_text};
}

boost::asio::awaitable<ActionAnswer> plugin_install_command(App& app, const Caller& caller,
                                                            InstallArgs args) {
  // Both refusals come before the source is even looked at: an absent `trust` counts as no, and
  // consent from anywhere but the app window is not accepted. The job below passes `--trust` on
  // the strength of these two checks.
  if (!args.trust.value_or(false))
    co_return std::unexpected(
        std::string("plugin install needs your confirmation to trust the plugin's code"));
  if (caller.via != Caller::Via::WebView)
    co_return std::unexpected(
        std::string("plugin install with trust is only allowed from the app window"));
  auto source = normalize_plugin_source(args.source);
  if (!source) co_return std::unexpected(source.error());
  // Checked on the normalised text because normalising can uncover a dash: `'-x'` with its quotes
  // becomes `-x`.
  if (auto refused = refuse_option_like(*source, "plugin source"))
    co_return std::unexpected(*refused);
  const auto name = plugin_name_from_source(*source);
  struct Outcome {
    CliRun install;
    std::optional<std::string> note;
  };
  auto job = [&] {
    Outcome o{cli_exec::run_cli_with_timeout({"plugin", "install", *source, "--trust"}, 180),
              std::nullopt};
    // Enabling needs a name. The source may yield none, or one that starts with a dash although
    // the source does not, as with `x/-y`; the install then stands without the enable step.
    if (o.install && o.install->success && name && !starts_with(*name, "-")) {
      // A failed enable is reported in the note and does not turn the finished install into an
      // error.
      auto enable = cli_exec::run_cli_with_timeout({"plugin", "enable", *name}, 30);
      if (!enable)
        o.note = "installed but enable failed: " + enable.error();
      else if (enable->success)
        o.note = !enable->stdout_text.empty() ? enable->stdout_text : "enabled " + *name;
      else
        o.note = !enable->stderr_text.empty()   ? enable->stderr_text
                 : !enable->stdout_text.empty() ? enable->stdout_text
                                                : "installed but failed to enable " + *name;
    }
    return o;
  };
  auto ran = co_await pool_task(app, job, "plugin");
  if (!ran) co_return std::unexpected(ran.error());
  if (!ran->install) co_return std::unexpected(ran->install.error());
  if (!ran->install->success)
    co_return std::unexpected(
        failure_text(*ran->install, "failed to install plugin from " + *source));
  extensions::invalidate_mcp_caches();
  co_await respawn(app, args.mgr);
  // At most 400 characters of the tool's output, then a middle dot and at most 200 of the note;
  // the dot is left out when the tool printed nothing.
  std::string message = text::truncate_chars(ran->install->stdout_text, 400);
  if (ran->note) {
    if (!message.empty()) message += " \u00b7 ";
    message += text::truncate_chars(*ran->note, 200);
  }
  co_return action_result(name.value_or(*source), std::move(message));
}

boost::asio::awaitable<ActionAnswer> plugin_update_command(App& app, UpdateArgs args) {
  const auto name = args.name ? trimmed(*args.name) : std::string();
  if (auto refused = refuse_option_like(name, "plugin name")) co_return std::unexpected(*refused);
  auto job = [&name] {
    std::vector<std::string> argv{"plugin", "update"};
    // Without a name the tool gets none and the update covers all plugins; the blank text also
    // passes the dash check above.
    if (!name.empty()) argv.push_back(name);
    return cli_exec::run_cli_with_timeout(argv, 180);
  };
  auto ran = co_await pool_task(app, job, "plugin");
  if (!ran) co_return std::unexpected(ran.error());
  if (!*ran) co_return std::unexpected((*ran).error());
  if (!(*ran)->success)
    co_return std::unexpected(failure_text(
        **ran, "failed to update plugin(s): " + (name.empty() ? std::string("all") : name)));
  co_await respawn(app, args.mgr);
  co_return action_result(name, text::truncate_chars((*ran)->stdout_text, 400));
}

namespace {

// Shared body of uninstall, enable and disable. The reference parameters stay valid across the
// suspensions because each caller awaits this call within one expression, which keeps its `args`
// and the temporary strings alive.
boost::asio::awaitable<ActionAnswer> run_plugin_action(App& app, const NameArgs& args,
                                                       const std::string& verb,
                                                       const std::string& fallback) {
  const auto name = trimmed(args.name);
  if (name.empty()) co_return std::unexpected(std::string("plugin name required"));
  if (auto refused = refuse_option_like(name, "plugin name")) co_return std::unexpected(*refused);
  auto job = [&] {
    std::vector<std::string> argv{"plugin", verb, name};
    // Only uninstalling passes `--confirm`; the other verbs go without.
    if (verb == "uninstall") argv.push_back("--confirm");
    return cli_exec::run_cli_with_timeout(argv, 30);
  };
  auto ran = co_await pool_task(app, job, "plugin");
  if (!ran) co_return std::unexpected(ran.error());
  if (!*ran) co_return std::unexpected((*ran).error());
  // `fallback` ends in a space since the name is appended to it, and it is shown only when the
  // tool printed nothing.
  if (!(*ran)->success) co_return std::unexpected(failure_text(**ran, fallback + name));
  extensions::invalidate_mcp_caches();
  co_await respawn(app, args.mgr);
  co_return action_result(name, text::truncate_chars((*ran)->stdout_text, 200));
}

}  // namespace

boost::asio::awaitable<ActionAnswer> plugin_uninstall_command(App& app, NameArgs args) {
  co_return co_await run_plugin_action(app, args, "uninstall", "failed to uninstall plugin ");
}

boost::asio::awaitable<ActionAnswer> plugin_enable_command(App& app, NameArgs args) {
  co_return co_await run_plugin_action(app, args, "enable", "failed to enable plugin ");
}

boost::asio::awaitable<ActionAnswer> plugin_disable_command(App& app, NameArgs args) {
  co_return co_await run_plugin_action(app, args, "disable", "failed to disable plugin ");
}

}  // namespace vorrel::extensions::cli_plugins
