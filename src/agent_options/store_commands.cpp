/*
 * Turns memory, agent, workflow and batch requests into blocking calls and carries their answers
 * back. Each command moves what it needs from its argument record into a job; on_pool runs that
 * job on the blocking pool and turns an exception into an error with the command's prefix. An
 * error that the job returns itself passes through without the prefix. The listing, search and
 * delete jobs ask for the data mode only once they run, so they see the settings of that moment.
 * clear_memory picks a folder, runs the agent CLI there and turns the way it ended into an answer.
 */
#include "agent_options/store_commands.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_options/agent_files.hpp"
#include "agent_options/agents_listing.hpp"
#include "agent_options/batch_agents.hpp"
#include "agent_options/memory_search.hpp"
#include "agent_options/memory_store.hpp"
#include "agent_options/scaffold_file.hpp"
#include "agent_options/workflow_run.hpp"
#include "agent_options/workflows.hpp"
#include "core/field_limits.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::agent_options {

namespace fs = std::filesystem;
using commands::Json;
using commands::Result;

namespace {

// std::function needs a copyable callable, so a job may capture strings and optionals but nothing
// move-only.
template <class T = Json>
using Job = std::function<commands::Answer<T>()>;

// Runs the job on the blocking pool; a job that throws is answered "<prefix><what>". Callers
// name the job before awaiting, and the pool's awaitable is made before it is awaited: a
// by-value argument inside the awaited expression is destroyed twice by this compiler.
template <class T>
boost::asio::awaitable<commands::Answer<T>> on_pool(App& app, std::string prefix, Job<T> job) {
  // Filled by the handlers and read after them, so both kinds of exception leave through the one
  // co_return at the end. With the prefix "workflows_run: " and a what() of "disk full" the answer
  // is "workflows_run: disk full".
  std::string failure;
  try {
    // app is held by reference across the suspension, so it must outlive the await; prefix and job
    // are parameters of the coroutine and live in its frame.
    auto pooled = app.runtime().run_blocking(std::move(job));
    co_return co_await std::move(pooled);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    // Something thrown that is not a std::exception has no text to read, so a fixed one stands in
    // and the caller still gets an answer.
    failure = "unknown failure";
  }
  co_return std::unexpected(prefix + failure);
}

// Makes a blank text the same as an absent one: "  " gives nullopt and " /a " gives "/a". Callees
// that receive the result need no check for an empty string.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(core::text::trim_unicode(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

// Loads the settings on each call, which blocks; the commands therefore call it inside their jobs
// and not in the coroutine body.
std::string mode_now() {
  return store::load_settings().session_data_mode;
}

// An exit code of 2 gives "exit status: 2". Without a code the process is taken to have ended by a
// signal, written as 0 when no number was recorded.
std::string exit_text(const core::process::Output& run) {
  if (run.exit_code) return "exit status: " + std::to_string(*run.exit_code);
  return "signal: " + std::to_string(run.signal.value_or(0));
}

}  // namespace

boost::asio::awaitable<commands::Answer<core::records::MemoryListing>> memory_list_command(
    App& app, MemoryListArgs a) {
  // The folder is trimmed while the job is built, but mode_now() runs on the pool thread.
  Job<core::records::MemoryListing> job = [cwd = trimmed_or_none(a.cwd)] {
    return commands::Answer<core::records::MemoryListing>(
        agent_memory::list_entries(cwd, mode_now()));
  };
  auto pooled = on_pool(app, "memory list task failed: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::MemorySearchResult>> memory_search_command(
    App& app, MemorySearchArgs a) {
  // The query goes on untrimmed and the limit as given, absent included; only the folder is
  // normalized here.
  Job<core::records::MemorySearchResult> job = [query = a.query, cwd = trimmed_or_none(a.cwd),
                                                limit = a.limit] {
    return commands::Answer<core::records::MemorySearchResult>(
        agent_memory::search_memory(query, cwd, limit, mode_now()));
  };
  auto pooled = on_pool(app, "memory search task failed: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::MemoryFileDeleted>>
memory_delete_file_command(App& app, MemoryDeleteFileArgs a) {
  const std::string path(core::text::trim_unicode(a.path));
  // Answered before any job is made, so a blank path neither takes a pool thread nor reaches the
  // delete.
  if (path.empty()) co_return std::unexpected("path is required");
  // The lambda states its return type because its two returns, an unexpected and a record, have
  // different types and deduction would fail.
  Job<core::records::MemoryFileDeleted> job =
      [path]() -> commands::Answer<core::records::MemoryFileDeleted> {
    auto deleted = agent_memory::delete_memory_file(mode_now(), path);
    if (!deleted) return std::unexpected(deleted.error());
    // The answer carries the path that the delete reported, which need not be the text that was
    // asked for.
    return core::records::MemoryFileDeleted{.path = *deleted};
  };
  auto pooled = on_pool(app, "memory delete task failed: ", std::move(job));
  co_return co_await std::move(pooled);
}

commands::Answer<core::records::MemoryCleared> clear_memory(
    const std::optional<std::string>& cwd_arg, const std::optional<std::string>& scope_arg,
    std::chrono::milliseconds limit) {
  // Case and outer blanks do not matter: " ALL " is read as "all". An absent or blank scope
  // becomes "workspace".
  auto scope = core::text::ascii_lower(core::text::trim_unicode(scope_arg.value_or("")));
  if (scope.empty()) scope = "workspace";
  const auto cwd = trimmed_or_none(cwd_arg);
  // One load serves both the CLI lookup and the agent home below, so the two cannot come from
  // different states of the settings.
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  // Tested ahead of the scope, so a request with an unknown scope gets this answer when there is
  // no CLI.
  if (!probe.found || !probe.path) return std::unexpected("Vorrel Build CLI not found");
  std::string flag;
  // Only these fixed flags reach the command line; the scope's own text appears nowhere but in the
  // error.
  if (scope == "workspace")
    flag = "--workspace";
  else if (scope == "global")
    flag = "--global";
  else if (scope == "all")
    flag = "--all";
  else
    return std::unexpected("unknown_memory_scope:" + core::limits::quoted(scope));
  // With an error_code is_directory does not throw: a folder that cannot be examined counts as no
  // directory and falls to the next branch.
  std::error_code ec;
  fs::path folder;
  // An existing folder is used for every scope, "global" included. Without one, "global" runs from
  // the home directory, while "workspace" and "all" end in workspace_path_missing.
  if (cwd && fs::is_directory(*cwd, ec))
    folder = *cwd;
  else if (scope == "global")
    folder = platform::paths::home_dir();
  else
    return std::unexpected("workspace_path_missing");
  // The data mode decides which agent home the CLI is given, so the clear works on the home that
  // belongs to the current mode.
  const auto command =
      cli_exec::build_command({.program = *probe.path,
                               .args = {"memory", "clear", "-y", flag},
                               .cwd = folder,
                               .steps = {cli_exec::EnvStep::VorrelHome, cli_exec::EnvStep::Path},
                               .vorrel_home = store::agent_home_dir(settings.session_data_mode)});
  auto run = core::process::run(
      command, {.deadline = limit, .max_output_bytes = cli_exec::kMaxCliOutputBytes});
  if (!run) return std::unexpected("failed to run vorrel memory clear: " + run.error());
  // Looked at before the exit state, so a run stopped at its deadline is reported as a timeout and
  // not by its output. The limit is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000
  // = 2, and 120000 ms gives 120.
  if (run->timed_out)
    return std::unexpected("vorrel memory clear failed: no answer within " +
                           std::to_string((limit.count() + 999) / 1000) + " s");
  // The output may hold bytes that are not UTF-8, hence the lossy conversion. The string is built
  // in the same statement, while the converted temporary still lives.
  const std::string out(core::text::trim_unicode(core::text::lossy_utf8(run->out)));
  const std::string err(core::text::trim_unicode(core::text::lossy_utf8(run->err)));
  if (!run->success()) {
    // The reason is stderr if it has text, else stdout, else the exit code or signal, so the
    // message does not end empty.
    const auto why = !err.empty() ? err : !out.empty() ? out : "exit " + exit_text(*run);
    return std::unexpected("vorrel memory clear failed: " + why);
  }
  return core::records::MemoryCleared{
      .stdout_text = out, .stderr_text = err, .cwd = scaffold_file::display(folder)};
}

boost::asio::awaitable<commands::Answer<core::records::MemoryCleared>> memory_clear_command(
    App& app, MemoryClearArgs a) {
  // cwd and scope go over raw because clear_memory trims them itself; its limit stays at the
  // default.
  Job<core::records::MemoryCleared> job = [cwd = a.cwd, scope = a.scope] {
    return clear_memory(cwd, scope);
  };
  auto pooled = on_pool(app, "memory clear task failed: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::AgentsListing>> agents_list_command(
    App& app, ProjectPathArgs a) {
  Job<core::records::AgentsListing> job = [project = trimmed_or_none(a.project_path)] {
    return commands::Answer<core::records::AgentsListing>(
        agents_catalog::list_agents(project, mode_now()));
  };
  auto pooled = on_pool(app, "agents_list: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::AgentCatalog>> agents_catalog_command(
    App& app, ProjectPathArgs a) {
  // Takes the same argument record as agents_list but answers with the catalog; the error prefixes
  // tell the two apart.
  Job<core::records::AgentCatalog> job = [project = trimmed_or_none(a.project_path)] {
    return commands::Answer<core::records::AgentCatalog>(
        agents_catalog::catalog(project, mode_now()));
  };
  auto pooled = on_pool(app, "agents_catalog: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::WorkflowListing>> workflows_list_command(
    App& app, ProjectPathArgs a) {
  Job<core::records::WorkflowListing> job = [project = trimmed_or_none(a.project_path)] {
    return commands::Answer<core::records::WorkflowListing>(
        agent_workflows::list_workflows(project, mode_now()));
  };
  auto pooled = on_pool(app, "workflows_list: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<ScaffoldAnswer> workflows_create_command(App& app, WorkflowsCreateArgs a) {
  // The whole record is copied into the job, so the strings stay valid on the pool thread. Scope
  // and project path are handed on untrimmed, and an absent force means false.
  Job<core::records::ScaffoldedFile> job = [a] {
    return agent_workflows::create_workflow(a.name, a.scope, a.project_path,
                                            a.force.value_or(false));
  };
  auto pooled = on_pool(app, "workflows_create: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::WorkflowRunResult>> workflows_run_command(
    App& app, WorkflowsRunArgs a) {
  // Captures app by reference besides a copy of the arguments, so app must live until the job has
  // ended, not merely until it was queued.
  Job<core::records::WorkflowRunResult> job = [&app, a] {
    return commands::Answer<core::records::WorkflowRunResult>(agent_workflows::run_headless(
        app, a.name, trimmed_or_none(a.project_path), trimmed_or_none(a.mode), a.timeout_ms));
  };
  auto pooled = on_pool(app, "workflows_run: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<ScaffoldAnswer> agents_scaffold_command(App& app, AgentsScaffoldArgs a) {
  Job<core::records::ScaffoldedFile> job = [a] {
    return agents_catalog::scaffold_agent(a.name, a.scope, a.project_path, a.force.value_or(false),
                                          a.description);
  };
  auto pooled = on_pool(app, "agents_scaffold: ", std::move(job));
  co_return co_await std::move(pooled);
}

boost::asio::awaitable<commands::Answer<core::records::BatchRunResult>>
batch_agents_headless_command(App& app, BatchAgentsHeadlessArgs a) {
  // Project path, prompt and timeout are passed on unchanged; a blank path is not turned into an
  // absent one as it is in the listing commands.
  Job<core::records::BatchRunResult> job = [a] {
    return commands::Answer<core::records::BatchRunResult>(
        batch_agents::run_headless(a.project_path, a.prompt, a.timeout_ms));
  };
  auto pooled = on_pool(app, "batch_agents_headless: ", std::move(job));
  co_return co_await std::move(pooled);
}

}  // namespace vorrel::agent_options
