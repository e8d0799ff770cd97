/*
 * Reports the sign-in state of a plugin MCP server by running a script found in the plugin's own
 * folder. auth_status is the whole path: it looks the server up by name, derives the plugin folder
 * from the server's arguments, runs the script there with `status` and reads the JSON it prints.
 * The steps before it answer with an empty optional or an error text, and the first failure ends
 * the call with its own message. A folder without the script is the exception, being a normal
 * answer rather than an error. No state is held here between calls.
 */
#include "extensions/plugin_mcp.hpp"

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "core/field_limits.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "extensions/mcp_plugins.hpp"

namespace vorrel::plugin_mcp {

namespace fs = std::filesystem;
using core::text::trim_unicode;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// An empty name comes from `/` or a path ending in a separator; `..` can survive normalization
// when nothing before it cancels it.
bool plain_utf8_name(const fs::path& p) {
  const auto name = p.filename().string();
  return !name.empty() && name != "." && name != ".." && core::text::is_valid_utf8(name);
}

// The path without a trailing separator, so that its last component is its last name.
fs::path without_trailing_separator(const fs::path& p) {
  // filename() of `a/mcp/` is empty, so the separator must go before names are compared; the size
  // check keeps a lone `/` intact.
  auto text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// The result holds views, not copies, so the text behind them must outlive it.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : core::text::split_lines(text)) lines.push_back(trim_unicode(line));
  return lines;
}

// The proxy hint shown when the script's network call failed for want of a proxy.
constexpr std::string_view kProxyHint =
    "无法连接 api.agora.example（Node fetch 失败）。授权页面可以打开，但令牌交换默认不走系统代理；"
    "请在 设置 → 网络 中开启代理后重试，或改用控制台的四个密钥。";

// Tries the most specific line first: a ready-made connection message, then an `Error: ` line,
// then the proxy hint, then the first line that is not Node's own noise. `TypeError: fetch failed`
// does not start with `Error: `, so it gets past the second step and ends in the proxy hint. The
// fixed text at the end covers empty output.
std::string failure_text(std::string_view detail) {
  const auto lines = trimmed_lines(detail);
  for (const auto line : lines)
    if (line.starts_with("无法连接")) return std::string(line);
  for (const auto line : lines) {
    if (!line.starts_with("Error: ")) continue;
    // 7 is the length of `Error: `, which leaves the bare message.
    const auto rest = line.substr(7);
    if (rest.find("node:internal") == std::string_view::npos)
      return core::text::truncate_chars(rest, 400);
  }
  if (detail.find("fetch failed") != std::string_view::npos) return std::string(kProxyHint);
  // Node prints a `^` marker under the quoted source line, which says nothing on its own.
  for (const auto line : lines)
    if (!line.empty() && !line.starts_with("node:internal") && !line.starts_with('^'))
      return core::text::truncate_chars(line, 400);
  return "agora-api auth failed";
}

std::optional<json> parse_one(std::string_view text) {
  // The `false` turns off exceptions: malformed text comes back as a discarded value, which the
  // next line maps to an empty optional.
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The pointer leads into `value`, so it is valid only while that document lives unchanged.
const json* object_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_object() ? &*it : nullptr;
}

// A null object, an absent key and a value of another type, such as the string "true", all read as
// false, so object_member's result can be passed unchecked.
bool flag(const json* object, std::string_view key) {
  if (!object) return false;
  const auto it = object->find(key);
  return it != object->end() && it->is_boolean() && it->get<bool>();
}

std::string text(const json* object, std::string_view key) {
  if (!object) return {};
  const auto it = object->find(key);
  return it != object->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// For `/p/agora/mcp/server.mjs` the parent is `/p/agora/mcp`, its name is `mcp`, and the answer is
// `/p/agora`. A server file in a folder of another name is passed over and the search goes on.
std::optional<fs::path> local_root(const extensions::McpServerEntry& entry) {
  if (!entry.args) return std::nullopt;
  for (const auto& arg : *entry.args) {
    const auto path = without_trailing_separator(fs::path(arg).lexically_normal());
    // An argument without a usable name, such as an empty one or `..`, ends the whole search
    // instead of being skipped.
    if (!plain_utf8_name(path)) return std::nullopt;
    const auto file = path.filename().string();
    if (file != "server.js" && file != "server.mjs") continue;
    const auto parent = path.parent_path();
    if (!plain_utf8_name(parent)) return std::nullopt;
    if (parent.filename() != "mcp") continue;
    // For the relative `mcp/server.js` the parent is just `mcp`, so the optional is filled but
    // holds an empty path, and script_path then looks below the working directory.
    if (parent.has_parent_path() || parent == fs::path("mcp")) return parent.parent_path();
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> script_path(const fs::path& folder) {
  auto script = folder / "scripts" / "agora-api.mjs";
  // With the error code, a folder that cannot be read counts as having no script instead of
  // throwing.
  std::error_code ec;
  if (fs::is_regular_file(script, ec)) return script;
  return std::nullopt;
}

std::optional<extensions::McpServerEntry> find_entry(std::string_view name) {
  // Only the requested name is trimmed; the entries' names are compared as they stand.
  const auto wanted = trim_unicode(name);
  for (auto& entry : extensions::scan_plugin_mcp_servers())
    if (entry.name == wanted) return std::move(entry);
  return std::nullopt;
}

std::expected<std::string, std::string> run_agora_api_script(const fs::path& folder,
                                                             const std::vector<std::string>& args,
                                                             std::uint64_t limit_secs,
                                                             const ScriptEnv& env) {
  const auto script = script_path(folder);
  if (!script) return std::unexpected("this plugin has no scripts/agora-api.mjs auth CLI");
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(limit_secs);
  options.max_output_bytes = cli_exec::kMaxCliOutputBytes;
  auto command = cli_exec::build_command(cli_exec::node_script_spec(script->string(), args));
  for (const auto& [name, value] : env) command.env.emplace_back(name, value);
  const auto ran = core::process::run(command, options);
  if (!ran) return std::unexpected("failed to run agora-api CLI: " + ran.error());
  // Checked before the output is used, so that partial output of a killed run is not taken for an
  // answer.
  if (ran->timed_out)
    return std::unexpected(fmt::format("agora-api auth timed out after {}s", limit_secs));
  const auto out = std::string(trim_unicode(core::text::lossy_utf8(ran->out)));
  const auto err = std::string(trim_unicode(core::text::lossy_utf8(ran->err)));
  if (ran->success()) return out;
  // Standard error is the preferred source of the reason; standard output serves only when the
  // former is blank.
  return std::unexpected(failure_text(err.empty() ? out : err));
}

std::optional<json> parse_script_json(std::string_view raw) {
  const auto text = trim_unicode(raw);
  // Output opening with `{` is parsed whole, which admits JSON spread over several lines; if that
  // parse fails, no single line is tried.
  if (!text.empty() && text.front() == '{') return parse_one(text);
  const auto lines = trimmed_lines(text);
  // Searching from the end skips progress lines printed before the answer. Only the last line
  // starting with `{` is tried, even if it does not parse.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!it->empty() && it->front() == '{') return parse_one(*it);
  return std::nullopt;
}

std::expected<core::records::PluginAuthStatus, std::string> auth_status(std::string_view name,
                                                                        std::uint64_t limit_secs) {
  const auto entry = find_entry(name);
  if (!entry)
    return std::unexpected(fmt::format("plugin MCP '{}' not found", core::limits::quoted(name)));
  const auto root = local_root(*entry);
  if (!root) return std::unexpected("plugin MCP has no local plugin root");
  const auto root_text = core::text::lossy_utf8(root->string());
  // Without the script the answer still succeeds, with the name and folder filled in and the other
  // fields at their defaults.
  if (!script_path(*root))
    return core::records::PluginAuthStatus{.server = std::string(name), .plugin_root = root_text};
  const auto out = run_agora_api_script(*root, {"status"}, limit_secs);
  if (!out) return std::unexpected(out.error());
  const auto value = parse_script_json(*out);
  if (!value) return std::unexpected("agora-api status was not JSON");
  const auto* oauth1 = object_member(*value, "oauth1");
  const auto* oauth2 = object_member(*value, "oauth2");
  // Only these two flags make the state authorized. A document with just `bearer` true gets the
  // method "bearer" while `authorized` stays false; with both flags set, the method is "oauth1".
  const bool one = flag(oauth1, "configured"), two = flag(oauth2, "configured");
  auto username = text(oauth1, "username");
  if (username.empty()) username = text(oauth2, "username");
  const auto* root_object = value->is_object() ? &*value : nullptr;
  const char* method = one                           ? "oauth1"
                       : two                         ? "oauth2"
                       : flag(root_object, "bearer") ? "bearer"
                                                     : "none";
  return core::records::PluginAuthStatus{.server = std::string(name),
                                         .auth_kind = "agora-api",
                                         .authorized = one || two,
                                         .username = username,
                                         .method = method,
                                         .shortest_path = text(root_object, "shortestPath"),
                                         .plugin_root = root_text,
                                         .has_cli = true,
                                         .callback = std::string(kCallbackUrl)};
}

}  // namespace vorrel::plugin_mcp
