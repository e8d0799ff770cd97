/*
 * Runs the CLI's plugin marketplace subcommands and builds an index of plugin metadata from the
 * manifests cached on disk. The commands are coroutines that hand the blocking CLI run or folder
 * scan to pool_task, so a result can fail in two layers: the pool task itself, then the work
 * inside it. The two listing commands report a failure of the work in the reply's error field,
 * while add, remove and update fail the whole answer. Removal first fetches the list to turn a
 * source name into its location. The index half walks the cache roots, reads a manifest per plugin
 * folder and keeps one record per name.
 */
#include "extensions/marketplaces.hpp"

#include <fstream>
#include <sstream>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/record_json.hpp"
#include "core/text.hpp"
#include "extensions/pool_task.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions::marketplaces {

namespace fs = std::filesystem;
namespace text = core::text;

namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim_unicode(s));
}

// A member's string value, trimmed; nothing when missing, no string or empty.
std::optional<std::string> text_of(const Json* value) {
  // Takes a pointer so that the result of a member lookup can be passed straight in, null
  // included.
  if (!value || !value->is_string()) return std::nullopt;
  auto t = trimmed(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  return text_of(core::json::member(object, key));
}

// Runs one changing subcommand and shapes its answer; `reply` gets the message. A failure is
// what the command said, or `fallback` when it said nothing.
boost::asio::awaitable<ChangeAnswer> run_change(App& app, const std::vector<std::string>& argv,
                                                const std::string& fallback,
                                                core::records::MarketplaceChange& reply) {
  // The job borrows argv instead of copying it. That holds because the caller's coroutine frame
  // owns argv and stays suspended until this one finishes; the same goes for fallback and reply.
  auto job = [&argv] { return cli_exec::run_cli_with_timeout(argv, 120); };
  auto ran = co_await pool_task(app, job, "marketplace");
  // The outer result is the pool task's, the inner one is the CLI run's, and a run that did start
  // can still report failure. The three checks must stay in this order, as each one opens the
  // value that the next one reads.
  if (!ran) co_return std::unexpected(ran.error());
  if (!*ran) co_return std::unexpected((*ran).error());
  if (!(*ran)->success) co_return std::unexpected(marketplace_change_failure(**ran, fallback));
  // The caller has already filled in the name fields of reply; only the message comes from the
  // run, cut to 400 characters.
  reply.message = text::truncate_chars((*ran)->stdout_text, 400);
  co_return reply;
}

// The value goes into argv as a bare word, where a leading dash would make it look like an option.
// An empty value passes, which the update command relies on when no name is given.
std::optional<std::string> refuse_dash(const std::string& value) {
  if (!value.empty() && value.front() == '-')
    return std::string("marketplace source must not start with '-'");
  return std::nullopt;
}

// Gives nothing for a negative number, a fraction or a non-number, so the caller can tell an
// unknown count from a count of zero.
std::optional<std::uint32_t> count_value(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// Looks up a field that has two spellings. The second key is consulted only when the first lookup
// finds nothing, so a first key holding the wrong type still hides the second.
const Json* either(const Json& object, const char* first, const char* second) {
  if (auto* v = core::json::member(object, first)) return v;
  return core::json::member(object, second);
}

bool non_empty_array(const Json* value) {
  return value && value->is_array() && !value->empty();
}

}  // namespace

// Accepts a bare array, or an object holding the array under "sources" or "marketplaces". Blank
// output counts as an empty list, while text that doesn't parse or holds no array is an error.
std::expected<std::vector<MarketplaceSource>, std::string> parse_marketplace_list(
    std::string_view stdout_text) {
  const auto out = trimmed(stdout_text);
  if (out.empty()) return std::vector<MarketplaceSource>{};
  Json doc;
  try {
    doc = Json::parse(out);
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Failed to parse marketplace list JSON: ") + e.what());
  }
  const Json* items = &doc;
  if (doc.is_object()) items = either(doc, "sources", "marketplaces");
  if (!items || !items->is_array())
    return std::unexpected(std::string("marketplace list JSON is not an array"));
  std::vector<MarketplaceSource> sources;
  for (const auto& item : *items) {
    auto name = text_of(item, "name");
    // The name is what removal matches on, so an entry without one is skipped rather than failing
    // the whole list.
    if (!name) continue;
    MarketplaceSource s;
    s.name = *name;
    if (auto kind = text_of(either(item, "kind", "type"))) s.kind = *kind;
    // A null value stands in for a missing "source", which lets the nested lookups below run
    // without a check of their own.
    const Json empty;
    const Json* source = core::json::member(item, "source");
    const Json& src = source ? *source : empty;
    const Json* url = either(src, "url", "git");
    // The nested address wins whenever it is a string, even a blank one, which then leaves url
    // unset. Only a missing or non-string nested value falls back to the entry's own "url"; path
    // follows the same rule.
    s.url = (url && url->is_string()) ? text_of(url) : text_of(item, "url");
    const Json* path = core::json::member(src, "path");
    s.path = (path && path->is_string()) ? text_of(path) : text_of(item, "path");
    s.branch = text_of(src, "branch");
    sources.push_back(std::move(s));
  }
  return sources;
}

// Blocks until the CLI ends or its time limit passes, so the commands call it from a pool job. On
// a failed run the error is stderr, else stdout, else a fixed sentence.
std::expected<std::vector<MarketplaceSource>, std::string> fetch_marketplace_list() {
  auto run = cli_exec::run_cli_with_timeout({"plugin", "marketplace", "list", "--json"}, 30);
  if (!run) return std::unexpected(run.error());
  if (!run->success)
    return std::unexpected(!run->stderr_text.empty()   ? run->stderr_text
                           : !run->stdout_text.empty() ? run->stdout_text
                                                       : "vorrel plugin marketplace list failed");
  return parse_marketplace_list(run->stdout_text);
}

// Accepts a bare array or an object with a "plugins" array, and keeps the named entries whose
// status is "available" in any letter case. Blank output gives an empty list.
std::expected<std::vector<core::records::AvailablePlugin>, std::string> parse_available_plugins(
    std::string_view stdout_text) {
  const auto out = trimmed(stdout_text);
  std::vector<core::records::AvailablePlugin> plugins;
  if (out.empty()) return plugins;
  Json doc;
  try {
    doc = Json::parse(out);
  } catch (const Json::parse_error& e) {
    return std::unexpected(std::string("Failed to parse available plugins JSON: ") + e.what());
  }
  const Json* items = doc.is_array() ? &doc : core::json::member(doc, "plugins");
  if (!items || !items->is_array())
    return std::unexpected(std::string("available plugins JSON is not an array"));
  for (const auto& item : *items) {
    auto name = text_of(item, "name");
    if (!name) continue;
    const Json* status_value = core::json::member(item, "status");
    // A missing or non-string status counts as available, but a blank string stays blank and so
    // drops the entry below.
    std::string status = status_value && status_value->is_string()
                             ? trimmed(status_value->get_ref<const std::string&>())
                             : std::string("available");
    if (!text::iequals_ascii(status, "available")) continue;
    core::records::AvailablePlugin p{.name = *name,
                                     .status = status,
                                     .marketplace = text_of(item, "marketplace"),
                                     .description = text_of(item, "description"),
                                     .version = text_of(item, "version")};
    auto skills = count_value(either(item, "skill_count", "skillCount"));
    // True only for a real boolean true under either spelling; a string such as "true" or a number
    // counts as false.
    auto flag = [&](const char* a, const char* b) {
      const Json* v = either(item, a, b);
      return v && v->is_boolean() && v->get<bool>();
    };
    bool hooks = flag("has_hooks", "hasHooks"), agents = flag("has_agents", "hasAgents"),
         mcp = flag("has_mcp", "hasMcp");
    if (const Json* components = core::json::member(item, "components")) {
      // The component list fills in a count that is missing or zero: skill_count 0 with three
      // entries in components.skills gives 3, while skill_count 5 stays 5 whatever the list holds.
      if (!skills || *skills == 0)
        if (const Json* list = core::json::member(*components, "skills"); list && list->is_array())
          skills = static_cast<std::uint32_t>(list->size());
      // Components can only turn a flag on. An explicit false is overridden by a non-empty list,
      // and an explicit true survives an empty one.
      hooks = hooks || non_empty_array(core::json::member(*components, "hooks"));
      agents = agents || non_empty_array(core::json::member(*components, "agents"));
      mcp = mcp || non_empty_array(either(*components, "mcpServers", "mcp_servers"));
    }
    p.skill_count = skills;
    p.has_hooks = hooks;
    p.has_agents = agents;
    p.has_mcp = mcp;
    plugins.push_back(std::move(p));
  }
  return plugins;
}

std::string marketplace_change_failure(const cli_exec::CliRunOutput& out,
                                       const std::string& fallback) {
  // All three choices are existing const strings, so this refers to one of them without a copy.
  // The inputs must outlive it, which they do until the return.
  const std::string& said = !out.stderr_text.empty()   ? out.stderr_text
                            : !out.stdout_text.empty() ? out.stdout_text
                                                       : fallback;
  return text::truncate_chars(said, 400);
}

// Turns what the user typed into the argument for the remove subcommand. For example, "Tools" with
// a listed source named "tools" that has no url but the path /srv/tools gives /srv/tools.
std::string marketplace_remove_target(const std::string& input,
                                      const std::vector<MarketplaceSource>& listed) {
  const bool location =
      (!input.empty() && (input[0] == '/' || input[0] == '~')) ||
      (input.size() >= 3 && input[1] == ':' && (input[2] == '\\' || input[2] == '/')) ||
      input.find("://") != std::string::npos ||
      (input.size() >= 4 && (input.starts_with("git@") || input.ends_with(".git")));
  if (location) return input;
  // The first source with the same name, ignoring ASCII case, decides. Its url is preferred over
  // its path, and with neither the input itself is used.
  for (const auto& s : listed)
    if (text::iequals_ascii(s.name, input)) return s.url.value_or(s.path.value_or(input));
  return input;
}

boost::asio::awaitable<commands::Answer<core::records::MarketplaceList>> marketplace_list_command(
    App& app, NoArgs) {
  auto job = [] { return fetch_marketplace_list(); };
  auto ran = co_await pool_task(app, job, "marketplace");
  if (!ran) co_return std::unexpected(ran.error());
  // A CLI or parse failure still answers successfully, with the text in error and no sources. Only
  // a failure of the pool task fails the command.
  if (!*ran) co_return core::records::MarketplaceList{.error = ran->error()};
  co_return core::records::MarketplaceList{.sources = std::move(**ran)};
}

boost::asio::awaitable<commands::Answer<core::records::AvailablePluginList>>
marketplace_available_command(App& app, NoArgs) {
  // The return type is spelled out because the branches return different types: two unexpected
  // values and the parser's result.
  auto job = []() -> std::expected<std::vector<core::records::AvailablePlugin>, std::string> {
    auto run = cli_exec::run_cli_with_timeout({"plugin", "list", "--json", "--available"}, 30);
    if (!run) return std::unexpected(run.error());
    if (!run->success)
      return std::unexpected(!run->stderr_text.empty()   ? run->stderr_text
                             : !run->stdout_text.empty() ? run->stdout_text
                                                         : "vorrel plugin list --available failed");
    return parse_available_plugins(run->stdout_text);
  };
  auto ran = co_await pool_task(app, job, "marketplace");
  if (!ran) co_return std::unexpected(ran.error());
  if (!*ran) co_return core::records::AvailablePluginList{.error = ran->error()};
  co_return core::records::AvailablePluginList{.plugins = std::move(**ran)};
}

boost::asio::awaitable<ChangeAnswer> marketplace_add_command(App& app, SourceArgs args) {
  const auto source = trimmed(args.source);
  if (source.empty()) co_return std::unexpected(std::string("marketplace source required"));
  if (auto refused = refuse_dash(source)) co_return std::unexpected(*refused);
  // The source is passed as its own argv element, so spaces inside it need no quoting.
  std::vector<std::string> argv{"plugin", "marketplace", "add", source};
  core::records::MarketplaceChange reply{.name = source};
  co_return co_await run_change(app, argv, "failed to add marketplace source " + source, reply);
}

boost::asio::awaitable<ChangeAnswer> marketplace_remove_command(App& app, RemoveArgs args) {
  const auto input = trimmed(args.name_or_url);
  if (input.empty())
    co_return std::unexpected(std::string("marketplace source name or URL required"));
  if (auto refused = refuse_dash(input)) co_return std::unexpected(*refused);
  auto job = [] { return fetch_marketplace_list(); };
  auto listed = co_await pool_task(app, job, "marketplace");
  // A failed listing is not fatal: with an empty list no name can match, and the input goes to the
  // CLI as typed.
  const auto target = marketplace_remove_target(
      input, listed && *listed ? **listed : std::vector<MarketplaceSource>{});
  // The target may now be a url or path taken from the listing instead of the checked input, so it
  // needs the same check again.
  if (auto refused = refuse_dash(target)) co_return std::unexpected(*refused);
  std::vector<std::string> argv{"plugin", "marketplace", "remove", target};
  // The reply keeps both forms: name is what the user typed, removed is what the CLI was told to
  // remove.
  core::records::MarketplaceChange reply{.name = input, .removed = target};
  co_return co_await run_change(app, argv, "failed to remove marketplace source " + target, reply);
}

boost::asio::awaitable<ChangeAnswer> marketplace_update_command(App& app, UpdateArgs args) {
  // A missing and a blank name both become the empty string, which means every source: argv then
  // carries no name and the reply's name stays empty.
  const auto name = args.name ? trimmed(*args.name) : std::string();
  if (auto refused = refuse_dash(name)) co_return std::unexpected(*refused);
  std::vector<std::string> argv{"plugin", "marketplace", "update"};
  if (!name.empty()) argv.push_back(name);
  // Named before the wait: g++ 12 destroys a conditional's temporary made inside an awaited
  // expression from the wrong frame slot.
  const std::string fallback =
      "failed to update marketplace source(s): " + (name.empty() ? std::string("all") : name);
  core::records::MarketplaceChange reply{.name = name};
  co_return co_await run_change(app, argv, fallback, reply);
}

// ---- the metadata index -------------------------------------------------------------------

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Inside the plugin folder once links are resolved: a linked logo never leads out.
bool inside(const fs::path& plugin, const fs::path& candidate) {
  std::error_code ec;
  // canonical needs the path to exist, so a missing plugin folder or candidate ends up as not
  // inside.
  const auto root = fs::canonical(plugin, ec);
  if (ec) return false;
  const auto real = fs::canonical(candidate, ec);
  if (ec) return false;
  // Compares whole path components, not characters. With the root /c/plug, the file
  // /c/plug-2/logo.png fails at the second component, though a plain string prefix test would
  // accept it.
  auto r = root.begin();
  auto c = real.begin();
  for (; r != root.end(); ++r, ++c)
    if (c == real.end() || *r != *c) return false;
  return true;
}

std::string shown(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

// Gives nothing for a file that is missing, unreadable or not valid UTF-8, so the caller can move
// on to the next manifest location.
std::optional<std::string> read_utf8(const fs::path& p) {
  if (!regular_file(p)) return std::nullopt;
  auto read = core::fs::read_file(p);
  if (!read) return std::nullopt;
  auto s = std::move(*read);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

PluginMeta meta_from_manifest(const fs::path& plugin, const fs::path& manifest_dir, const Json& m,
                              std::string name) {
  const Json empty;
  const Json* iface = core::json::member(m, "interface");
  // When "interface" is missing or not an object, i refers to a null value and the lookups on it
  // fall through to the top-level fields.
  const Json& i = iface && iface->is_object() ? *iface : empty;
  PluginMeta meta;
  meta.name = std::move(name);
  meta.display_name = text_of(i, "displayName");
  const Json* shortd = core::json::member(i, "shortDescription");
  // The choice depends on the type, not the content: a blank shortDescription is still a string,
  // so it leaves the description unset instead of falling back. The homepage below works the same
  // way, with the top-level field first.
  meta.description = shortd && shortd->is_string() ? text_of(shortd) : text_of(m, "description");
  meta.long_description = text_of(i, "longDescription");
  meta.version = text_of(m, "version");
  meta.category = text_of(i, "category");
  // The author may be a plain string or an object with a "name". If neither yields text, the
  // interface's developerName is used.
  if (const Json* author = core::json::member(m, "author"); author && author->is_string())
    meta.author = text_of(author);
  else if (author && author->is_object())
    meta.author = text_of(*author, "name");
  if (!meta.author) meta.author = text_of(i, "developerName");
  const Json* home = core::json::member(m, "homepage");
  meta.homepage = home && home->is_string() ? text_of(home) : text_of(i, "websiteURL");
  meta.repository = text_of(m, "repository");
  meta.license = text_of(m, "license");
  if (const Json* words = core::json::member(m, "keywords"); words && words->is_array())
    for (const auto& w : *words)
      if (auto t = text_of(&w)) meta.keywords.push_back(*t);
  if (auto logo = pick_plugin_logo(plugin, manifest_dir, m)) meta.logo_path = shown(*logo);
  meta.root_path = shown(plugin);
  return meta;
}

// Builds the record for one plugin folder. The first manifest that reads, parses and leads to a
// name is used alone; fields from later manifests are not merged in.
std::optional<PluginMeta> meta_of_plugin(const fs::path& plugin) {
  const auto folder = plugin.filename().string();
  const bool folder_utf8 = text::is_valid_utf8(folder);
  for (const auto& rel :
       {".vorrel-plugin/plugin.json", ".codex-plugin/plugin.json", ".claude-plugin/plugin.json",
        "plugin.json", "codex/.codex-plugin/plugin.json"}) {
    const auto file = plugin / rel;
    auto body = read_utf8(file);
    if (!body) continue;
    // With exceptions turned off, broken JSON comes back as a discarded value, so one bad manifest
    // neither stops the scan nor blocks the next location.
    auto m = Json::parse(*body, nullptr, false);
    if (m.is_discarded()) continue;
    std::string name;
    if (auto n = text_of(m, "name"))
      name = *n;
    else if (folder_utf8)
      name = folder;
    if (name.empty()) continue;
    // The manifest's own folder is passed along because logo paths are tried relative to it before
    // the plugin root.
    return meta_from_manifest(plugin, file.parent_path(), m, std::move(name));
  }
  // Without a usable manifest the folder name is the only name left, so a folder whose name isn't
  // valid UTF-8 gives no record.
  if (!folder_utf8) return std::nullopt;
  PluginMeta meta;
  meta.name = folder;
  // The empty manifest declares no logo, so only the fixed file names can match here.
  if (auto logo = pick_plugin_logo(plugin, plugin, Json::object())) meta.logo_path = shown(*logo);
  meta.root_path = shown(plugin);
  return meta;
}

}  // namespace

// Resolves a logo path from a manifest to an existing regular file within the plugin folder, or
// gives nothing. The base must be the plugin folder or lie below it, as the handling of ".."
// relies on that.
std::optional<fs::path> resolve_logo_candidate(const fs::path& plugin, const fs::path& base,
                                               std::string_view candidate) {
  auto t = trimmed(candidate);
  if (t.empty() || t.starts_with("http://") || t.starts_with("https://") || t.starts_with("data:"))
    return std::nullopt;
  // Manifests may use backslashes; after this the split below needs to know only one separator.
  std::replace(t.begin(), t.end(), '\\', '/');
  fs::path built = base;
  std::size_t start = 0;
  // Builds the path part by part instead of appending the text whole, since appending an absolute
  // path would replace the base. A leading slash only yields an empty part, so "/assets/logo.png"
  // stays relative to the base.
  while (start <= t.size()) {
    auto end = t.find('/', start);
    if (end == std::string::npos) end = t.size();
    const auto part = std::string_view(t).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Going up stops at the plugin folder. From plugin/.vorrel-plugin, "../assets/logo.png"
      // gives plugin/assets/logo.png, and "../../logo.png" gives plugin/logo.png.
      if (built != plugin) built = built.parent_path();
      continue;
    }
    built /= std::string(part);
  }
  // The steps above work on the text alone, so a link on the way could still point elsewhere; this
  // check resolves links. The returned path is the one built here, not the resolved one.
  if (!regular_file(built) || !inside(plugin, built)) return std::nullopt;
  return built;
}

std::optional<fs::path> pick_plugin_logo(const fs::path& plugin, const fs::path& manifest_dir,
                                         const Json& m) {
  const Json empty;
  const Json* iface = core::json::member(m, "interface");
  const Json& i = iface && iface->is_object() ? *iface : empty;
  // The order is the preference: interface fields before top-level ones. Each declared path is
  // tried from the manifest's folder and then from the plugin root, and one that resolves nowhere
  // lets the next field have its turn.
  for (const Json* declared : {core::json::member(i, "logo"), core::json::member(i, "composerIcon"),
                               core::json::member(m, "logo"), core::json::member(m, "icon")}) {
    if (!declared || !declared->is_string()) continue;
    const auto& value = declared->get_ref<const std::string&>();
    if (auto hit = resolve_logo_candidate(plugin, manifest_dir, value)) return hit;
    if (auto hit = resolve_logo_candidate(plugin, plugin, value)) return hit;
  }
  // Reached when no declared logo resolves. Earlier names win, and the link check applies here
  // too.
  for (const char* fixed :
       {"assets/logo-padded.png", "assets/logo-light.png", "assets/logo.png", "assets/logo.svg",
        "assets/icon.png", "assets/app-icon.png", "logo.png", "icon.png"})
    if (const auto p = plugin / fixed; regular_file(p) && inside(plugin, p)) return p;
  return std::nullopt;
}

// Expects the layout root/market/plugins/plugin or root/market/external_plugins/plugin. Roots that
// aren't directories are skipped, and the result is keyed by the trimmed name in ASCII lower case.
std::unordered_map<std::string, PluginMeta> scan_plugin_meta_roots(
    const std::vector<fs::path>& roots) {
  std::unordered_map<std::string, PluginMeta> index;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    // The iterators report through error codes, so a folder that can't be read ends its own loop
    // instead of throwing.
    for (fs::directory_iterator market(root, ec), end; !ec && market != end; market.increment(ec)) {
      if (!market->is_directory(ec)) continue;
      for (const char* sub : {"plugins", "external_plugins"}) {
        // The inner walk has its own error code: a market without one of the two subfolders sets
        // it, and that must not end the outer walk over the markets.
        std::error_code ec2;
        for (fs::directory_iterator entry(market->path() / sub, ec2), stop; !ec2 && entry != stop;
             entry.increment(ec2)) {
          if (!entry->is_directory(ec2)) continue;
          auto meta = meta_of_plugin(entry->path());
          if (!meta) continue;
          const auto key = text::ascii_lower(trimmed(meta->name));
          auto it = index.find(key);
          if (it == index.end()) {
            index.emplace(key, std::move(*meta));
            continue;
          }
          // For a repeated name the later record replaces the stored one whole if it brings a logo
          // the stored one lacks, or a description longer in bytes: 35 bytes replace 20, but 20
          // don't replace 20. On a tie the earlier record stays, so the order of the roots
          // matters.
          const auto stored_len = it->second.description ? it->second.description->size() : 0;
          if ((meta->logo_path && !it->second.logo_path) ||
              (meta->description && meta->description->size() > stored_len))
            it->second = std::move(*meta);
        }
      }
    }
  }
  return index;
}

std::unordered_map<std::string, PluginMeta> scan_plugin_meta() {
  const auto settings = store::load_settings();
  // The cache of the current session data mode comes first and so wins ties. A folder reached
  // through two of these roots adds no second entry, because records are keyed by name.
  return scan_plugin_meta_roots(
      {store::agent_home_dir(settings.session_data_mode) / "marketplace-cache",
       platform::paths::home_dir() / ".vorrel" / "marketplace-cache",
       store::app_data_root() / "agent-home" / "marketplace-cache"});
}

boost::asio::awaitable<commands::Answer<core::records::PluginMetaIndex>>
marketplace_plugin_meta_index_command(App& app, NoArgs) {
  auto job = [] { return scan_plugin_meta(); };
  auto ran = co_await pool_task(app, job, "marketplace");
  if (!ran) co_return std::unexpected(ran.error());
  core::records::PluginMetaIndex out;
  // The map has no fixed order, so neither has the reply. The keys are dropped, and each record
  // carries its name in the original spelling.
  for (auto& [key, meta] : *ran) out.plugins.push_back(std::move(meta));
  co_return out;
}

}  // namespace vorrel::extensions::marketplaces
