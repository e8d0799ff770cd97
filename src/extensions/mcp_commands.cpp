/*
 * Answers the MCP and skill commands as coroutines. File edits and the inspection run through
 * pool_task, and the command resumes with a value or an error; an error is returned before the
 * live session is touched. Saved MCP changes then go to the running session through
 * apply_to_live_session, while skill changes are saved without that step. The switch commands
 * answer with the preferences their own edit returned, so no second read is needed.
 */
#include "extensions/mcp_commands.hpp"

#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "extensions/mcp_config_edit.hpp"
#include "extensions/mcp_flags.hpp"
#include "extensions/mcp_inspect.hpp"
#include "extensions/mcp_session_list.hpp"
#include "extensions/pool_task.hpp"
#include "session_manager/control/mcp_hot_update.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::extensions::mcp_commands {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::mcp_servers";

// The one shape in which the get command and the four switch edits answer, so a new switch has to
// be added here to reach the caller.
core::records::ExtensionSwitches switches_of(const extensions::ExtensionsPrefs& prefs) {
  return {.mcp = {core::records::Unknown(prefs.mcp)},
          .skills = {core::records::Unknown(prefs.skills)},
          .discover_external_skills = prefs.discover_external_skills};
}

// The hot update builds the full list (the CLI asked, tokens refreshed).
boost::asio::awaitable<void> apply_to_live_session(App& app, const ManagerPtr& mgr) {
  // With no manager there is no session to update, and the saved change stands on its own.
  if (!mgr) co_return;
  // The change is already on disk by now, so a failed update is logged and swallowed; letting the
  // exception out would make a saved edit look like a failed one.
  try {
    // The builder goes in as a callback, so the list is built for the directory that
    // apply_mcp_prefs supplies.
    co_await session_manager::control::apply_mcp_prefs(app, *mgr, [](const std::string& dir) {
      return extensions::build_session_mcp_servers(dir, true, false);
    });
  } catch (const std::exception& e) {
    logging::warn(kLogTarget, std::string("apply mcp prefs: ") + e.what());
  }
}

// Every text, list and map the add writes into config.toml, within the record limits before
// anything is read or written.
std::expected<void, std::string> check_add_args(const McpAddArgs& a) {
  using namespace core::limits;
  // Pointers to the optionals let one loop check three fields without copying their text.
  const std::pair<std::string_view, const std::optional<std::string>*> names[] = {
      {"command", &a.command}, {"url", &a.url}, {"transport", &a.transport}};
  // The first failure ends the check, so the caller hears of one field at a time, the name first.
  if (auto ok = check_text("name", a.name, kMaxNameBytes); !ok) return ok;
  for (const auto& [key, text] : names)
    if (auto ok = check_text(key, *text, kMaxNameBytes); !ok) return ok;
  if (a.args)
    if (auto ok = check_list("args", *a.args, kMaxTextBytes); !ok) return ok;
  if (auto ok = check_map("env", a.env, kMaxTextBytes); !ok) return ok;
  return check_map("headers", a.headers, kMaxTextBytes);
}

}  // namespace

// Changes nothing, so it needs neither a pool run nor a live update and reads the preferences in
// place.
boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>> extensions_get_command(
    App&, NoArgs) {
  co_return switches_of(extensions::load_prefs());
}

boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_set_mcp_command(App& app, SetMcpArgs a) {
  // The name is handed over untrimmed, so padding counts toward the limit.
  if (auto ok = core::limits::check_text("name", a.name, core::limits::kMaxNameBytes); !ok)
    co_return std::unexpected(ok.error());
  // The job may refer to a because a by-value parameter lives in the coroutine frame, which stays
  // in place while the command is suspended.
  auto job = [&a] { return extensions::set_mcp_enabled(a.name, a.enabled); };
  auto saved = co_await pool_task<extensions::ExtensionsPrefs>(app, job, "extensions");
  // Leaving here keeps the live session on its old list when the save failed.
  if (!saved) co_return std::unexpected(saved.error());
  co_await apply_to_live_session(app, a.mgr);
  co_return switches_of(*saved);
}

boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_enable_all_mcp_command(App& app, EnableAllMcpArgs a) {
  // One edit covers the whole list of names, so the session is updated once and not once per name.
  auto job = [&a] { return extensions::enable_all_mcp(a.names); };
  auto saved = co_await pool_task<extensions::ExtensionsPrefs>(app, job, "extensions");
  if (!saved) co_return std::unexpected(saved.error());
  co_await apply_to_live_session(app, a.mgr);
  co_return switches_of(*saved);
}

boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_set_skill_command(App& app, SetSkillArgs a) {
  if (auto ok = core::limits::check_text("name", a.name, core::limits::kMaxNameBytes); !ok)
    co_return std::unexpected(ok.error());
  auto job = [&a] {
    return extensions::edit_prefs([&](extensions::ExtensionsPrefs& prefs) {
      // A blank name adds no key to the map; the command still answers with the current switches.
      const auto name = core::text::trim_unicode(a.name);
      if (!name.empty()) prefs.skills[std::string(name)] = a.enabled;
    });
  };
  auto saved = co_await pool_task<extensions::ExtensionsPrefs>(app, job, "extensions");
  if (!saved) co_return std::unexpected(saved.error());
  co_return switches_of(*saved);
}

boost::asio::awaitable<commands::Answer<core::records::ExtensionSwitches>>
extensions_enable_all_skills_command(App& app, EnableAllSkillsArgs a) {
  // The list is checked as a whole before the edit starts, so a refused list changes no switch.
  if (auto ok = extensions::check_enable_all_names(a.names); !ok)
    co_return std::unexpected(ok.error());
  auto job = [&a] {
    return extensions::edit_prefs([&](extensions::ExtensionsPrefs& prefs) {
      // Names that are equal once trimmed share one key: " a ", "" and "a" set only the switch a.
      // Skills that are not named keep their switches.
      for (const auto& raw : a.names)
        if (const auto name = core::text::trim_unicode(raw); !name.empty())
          prefs.skills[std::string(name)] = true;
    });
  };
  auto saved = co_await pool_task<extensions::ExtensionsPrefs>(app, job, "extensions");
  if (!saved) co_return std::unexpected(saved.error());
  co_return switches_of(*saved);
}

boost::asio::awaitable<commands::Answer<core::records::McpAdded>> mcp_add_command(App& app,
                                                                                  McpAddArgs a) {
  if (auto ok = check_add_args(a); !ok) co_return std::unexpected(ok.error());
  const std::string name(core::text::trim_unicode(a.name));
  const bool replace = a.replace.value_or(false);
  // A url with text in it decides for the remote kind, and command, args and env are then not
  // used. A url of blanks counts as none: url "  " with command "npx" adds a stdio server.
  if (a.url && !core::text::trim_unicode(*a.url).empty()) {
    auto job = [&] {
      return extensions::add_http_mcp_server(name, *a.url, a.headers, a.transport, replace);
    };
    auto added = co_await pool_task<extensions::McpServerEntry>(app, job, "extensions");
    if (!added) co_return std::unexpected(added.error());
    co_await apply_to_live_session(app, a.mgr);
    // The header values may be secrets: only their names go back.
    std::vector<std::string> header_names;
    for (const auto& [key, value] : added->headers.value_or(std::map<std::string, std::string>{}))
      header_names.push_back(key);
    co_return core::records::McpAdded{.name = added->name,
                                      .url = added->url.value_or(""),
                                      .headers = std::move(header_names),
                                      .transport = added->transport.value_or("http")};
  }
  // An absent command becomes empty text, which add_stdio_mcp_server refuses with its own message.
  const std::string command(core::text::trim_unicode(a.command.value_or("")));
  const auto args = a.args.value_or(std::vector<std::string>{});
  auto job = [&] { return extensions::add_stdio_mcp_server(name, command, args, a.env, replace); };
  auto added = co_await pool_task<extensions::McpServerEntry>(app, job, "extensions");
  if (!added) co_return std::unexpected(added.error());
  co_await apply_to_live_session(app, a.mgr);
  // Command and args are echoed, but nothing is said about env, whose values may be secrets like
  // those of the headers.
  co_return core::records::McpAdded{.name = added->name,
                                    .command = added->command.value_or(""),
                                    .args = added->args.value_or(std::vector<std::string>{}),
                                    .transport = added->transport.value_or("stdio")};
}

boost::asio::awaitable<commands::Answer<core::records::McpRemoved>> mcp_remove_command(
    App& app, McpRemoveArgs a) {
  const std::string name(core::text::trim_unicode(a.name));
  // Refused before a pool run is spent; the rules on length and characters follow in
  // remove_mcp_server.
  if (name.empty()) co_return std::unexpected("MCP server name required");
  // remove_mcp_server has no value to give, so the job turns its outcome round: text means an
  // error, an empty optional means success.
  auto job = [&name]() -> std::optional<std::string> {
    auto removed = extensions::remove_mcp_server(name);
    if (!removed) return removed.error();
    return std::nullopt;
  };
  auto failed = co_await pool_task<std::optional<std::string>>(app, job, "extensions");
  // Two layers are unpacked: first a failure of the pool run itself, then the error text the job
  // brought back.
  if (!failed) co_return std::unexpected(failed.error());
  if (*failed) co_return std::unexpected(**failed);
  co_await apply_to_live_session(app, a.mgr);
  co_return core::records::McpRemoved{.name = name};
}

boost::asio::awaitable<commands::Answer<core::records::McpInspection>> inspect_mcp_command(
    App& app, InspectMcpArgs a) {
  // The plugin scan and the script tests read files, so they run on the pool as well.
  auto job = [&a] {
    return mcp_inspect::inspect_mcp_reply(mcp_inspect::run_inspect_json(a.project_path));
  };
  auto reply = co_await pool_task<core::records::McpInspection>(app, job, "extensions");
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(*reply);
}

}  // namespace vorrel::extensions::mcp_commands
