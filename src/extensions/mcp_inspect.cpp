/*
 * Runs the CLI's `inspect --json` and merges its answer with the configured and plugin servers
 * into one reply. `run_inspect_json` yields a parsed document or an error text, and
 * `inspect_mcp_reply` accepts either outcome, so a failed run still gives a list. The reply is
 * built in three passes, CLI, then config tables, then plugins, which share the set `listed`: a
 * name taken by an earlier pass is skipped by the later ones. The enabled state comes from the
 * stored switches, not from the CLI's answer.
 */
#include "extensions/mcp_inspect.hpp"

#include <set>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "extensions/mcp_discovery.hpp"
#include "extensions/mcp_flags.hpp"
#include "extensions/mcp_plugins.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions::mcp_inspect {

namespace {

using core::text::trim_unicode;
using nlohmann::json;
using nlohmann::ordered_json;

// A missing key, a null and a value of another type all give nothing, so a malformed field drops
// out without failing the whole reply.
std::optional<std::string> optional_string(const json& element, std::string_view key) {
  if (!element.is_object()) return std::nullopt;
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string exit_text(const core::process::Output& out) {
  if (out.exit_code) return "exit status: " + std::to_string(*out.exit_code);
  if (out.signal) return "signal: " + std::to_string(*out.signal);
  return "unknown";
}

// The URL of a remote server, else its command line.
std::string launch_target(const extensions::McpServerEntry& e) {
  if (e.url && !trim_unicode(*e.url).empty()) return std::string(trim_unicode(*e.url));
  std::string args;
  if (e.args)
    for (std::size_t i = 0; i < e.args->size(); ++i) args += (i ? " " : "") + (*e.args)[i];
  // The outer trim removes the joining space when the command or the arguments are missing: `npx`
  // with `-y` and `srv` gives "npx -y srv", `npx` alone gives "npx". Arguments are not quoted, so
  // the text cannot be split back reliably.
  return std::string(trim_unicode(std::string(trim_unicode(e.command.value_or(""))) + " " + args));
}

}  // namespace

// Exactly one of document and error is set on return. A blank project directory counts as none and
// leaves `spec.cwd` untouched.
InspectOutcome run_inspect_json(const std::optional<std::string>& project_dir,
                                std::uint64_t limit_secs) {
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.path || !probe.found) return {std::nullopt, "Vorrel Build CLI not found"};
  auto spec = cli_exec::cli_with_home_spec(*probe.path, {"inspect", "--json"},
                                           store::agent_home_dir(settings.session_data_mode));
  if (project_dir && !trim_unicode(*project_dir).empty())
    spec.cwd = std::string(trim_unicode(*project_dir));
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(limit_secs);
  options.max_output_bytes = cli_exec::kMaxCliOutputBytes;
  auto ran = core::process::run(cli_exec::build_command(spec), options);
  if (!ran) return {std::nullopt, "Failed to run vorrel inspect: " + ran.error()};
  // Tested before the exit status, so that a run stopped at its deadline is reported with its
  // limit and not as an ordinary failed exit.
  if (ran->timed_out)
    return {std::nullopt, fmt::format("vorrel inspect timed out after {}s", limit_secs)};
  if (!ran->success()) {
    // The CLI's own error output is preferred, cut to 400 characters; only when it is blank does
    // the message fall back to the exit code or signal, such as "vorrel inspect exited with exit
    // status: 2".
    const auto err = core::text::lossy_utf8(ran->err);
    const auto trimmed = trim_unicode(err);
    if (!trimmed.empty()) return {std::nullopt, core::text::truncate_chars(trimmed, 400)};
    return {std::nullopt, "vorrel inspect exited with " + exit_text(*ran)};
  }
  const auto out = core::text::lossy_utf8(ran->out);
  auto parsed = core::json::parse(trim_unicode(out));
  if (!parsed) return {std::nullopt, "Failed to parse vorrel inspect JSON: " + parsed.error()};
  return {std::move(*parsed), std::nullopt};
}

// A kind is given only when the entry has a local root and a script is found for that root;
// otherwise there is none.
std::optional<std::string> plugin_auth_kind(const extensions::McpServerEntry& entry) {
  const auto root = plugin_mcp::local_root(entry);
  if (root && plugin_mcp::script_path(*root)) return "agora-api";
  return std::nullopt;
}

core::records::McpInspection inspect_mcp_reply(const InspectOutcome& outcome) {
  // With no stored switches every named server shows as enabled, since `is_enabled` treats a name
  // without a switch as on.
  const auto prefs = extensions::load_prefs();
  const auto plugins = extensions::scan_plugin_mcp_servers();
  std::set<std::string> plugin_names;
  for (const auto& p : plugins) plugin_names.insert(p.name);
  auto first_plugin = [&](const std::string& name) -> const extensions::McpServerEntry* {
    for (const auto& p : plugins)
      if (p.name == name) return &p;
    return nullptr;
  };
  // The error travels with the reply and does not stop the passes below.
  core::records::McpInspection reply{.error = outcome.error};
  auto& servers = reply.servers;
  std::set<std::string> listed;
  const json* list = nullptr;
  if (outcome.document && outcome.document->is_object()) {
    const auto& doc = *outcome.document;
    // The presence of `mcpServers` decides, not its type: if it is there but is no array, `mcp` is
    // not tried and this pass adds nothing.
    if (auto it = doc.find("mcpServers"); it != doc.end())
      list = &*it;
    else if (auto m = doc.find("mcp"); m != doc.end())
      list = &*m;
  }
  if (list && list->is_array()) {
    for (const auto& element : *list) {
      const auto raw_name = optional_string(element, "name");
      if (!raw_name) continue;
      const std::string name(trim_unicode(*raw_name));
      if (name.empty()) continue;
      const bool from_plugin = plugin_names.contains(name);
      listed.insert(name);
      // The key that is present wins even when its value is no string, so a null
      // `compatibilityStatus` gives no status although `compatibility_status` may hold one.
      const auto status = element.contains("compatibilityStatus")
                              ? optional_string(element, "compatibilityStatus")
                              : optional_string(element, "compatibility_status");
      const auto* plugin = first_plugin(name);
      servers.push_back({
          .name = name,
          .transport = optional_string(element, "transport"),
          .target = optional_string(element, "target"),
          .vendor = from_plugin ? std::optional<std::string>("plugin")
                                : optional_string(element, "vendor"),
          .compatibility_status = status,
          .from_plugin = from_plugin,
          .plugin_name = from_plugin ? std::optional(name) : std::nullopt,
          .auth_kind = plugin ? plugin_auth_kind(*plugin) : std::nullopt,
          .enabled = extensions::is_enabled(prefs.mcp, name),
      });
    }
  }
  // The servers every chat is given come from the configuration files: they are listed whatever
  // the CLI answered, so that a CLI that cannot inspect does not hide them.
  const auto mode = store::load_settings().session_data_mode;
  for (const auto& c : extensions::config_mcp_servers(mode)) {
    // The insert both tests and claims the name, which also keeps the plugin pass from adding it
    // again.
    if (!listed.insert(c.name).second) continue;
    servers.push_back({
        .name = c.name,
        .transport = c.transport,
        .target = launch_target(c),
        .vendor = "config",
        .compatibility_status = std::optional<std::string>(),
        .enabled = extensions::is_enabled(prefs.mcp, c.name),
    });
  }
  for (const auto& p : plugins) {
    if (!listed.insert(p.name).second) continue;
    std::optional<std::string> plugin_name;
    // The prefix is 7 characters long: "plugin:foo" gives "foo", a bare "plugin:" gives an empty
    // name, and any other scope leaves the name unset. In the CLI pass the server's own name is
    // used instead.
    if (p.scope && p.scope->size() >= 7 && p.scope->starts_with("plugin:"))
      plugin_name = p.scope->substr(7);
    servers.push_back({
        .name = p.name,
        .transport = p.transport,
        .target = launch_target(p),
        .vendor = "plugin",
        .from_plugin = true,
        .plugin_name = plugin_name,
        .auth_kind = plugin_auth_kind(p),
        .enabled = extensions::is_enabled(prefs.mcp, p.name),
    });
  }
  return reply;
}

}  // namespace vorrel::extensions::mcp_inspect
