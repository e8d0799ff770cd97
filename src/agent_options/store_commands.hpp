/*
 * Pairs each command's argument record with the coroutine that takes it. A record's static
 * fields() ties request keys to members, so a renamed member needs a change there while the key
 * seen by callers can stay. The records travel by value and own their strings, which lets a
 * command carry them into its job. clear_memory is a plain function that needs no App, so it can
 * be called directly with a limit of its own.
 */
#pragma once
// The bodies of the memory, workflow, custom agent and batch run commands. Each runs its file or
// process work as one job on the blocking pool; a job that fails as a task is answered with the
// command's task-failure text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_options {

// The folder is optional, and a blank one is treated as absent before the listing runs.
struct MemoryListArgs {
  std::optional<std::string> cwd;
  static constexpr auto fields() { return std::tuple{commands::arg("cwd", &MemoryListArgs::cwd)}; }
};

struct MemorySearchArgs {
  std::string query;
  std::optional<std::string> cwd;
  // Handed to the search as it came; no default or upper bound is applied in the command.
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() {
    using A = MemorySearchArgs;
    return std::tuple{commands::arg("query", &A::query), commands::arg("cwd", &A::cwd),
                      commands::arg("limit", &A::limit)};
  }
};

// The path is trimmed by the command, and one that is then empty is answered with "path is
// required".
struct MemoryDeleteFileArgs {
  std::string path;
  static constexpr auto fields() {
    return std::tuple{commands::arg("path", &MemoryDeleteFileArgs::path)};
  }
};

// Both may be absent. The scope is matched without regard to case as workspace, global or all, and
// anything else is an error that quotes it.
struct MemoryClearArgs {
  std::optional<std::string> cwd, scope;
  static constexpr auto fields() {
    return std::tuple{commands::arg("cwd", &MemoryClearArgs::cwd),
                      commands::arg("scope", &MemoryClearArgs::scope)};
  }
};

// `workflows_list`, `agents_list` and `agents_catalog`.
struct ProjectPathArgs {
  // All three commands trim it and treat a blank one as absent. The request key is camel case,
  // unlike the member.
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    return std::tuple{commands::arg("projectPath", &ProjectPathArgs::project_path)};
  }
};

struct WorkflowsCreateArgs {
  std::string name;
  std::optional<std::string> scope, project_path;
  // Kept optional so that a request may leave it out; the command then passes false.
  std::optional<bool> force;
  static constexpr auto fields() {
    using A = WorkflowsCreateArgs;
    return std::tuple{commands::arg("name", &A::name), commands::arg("scope", &A::scope),
                      commands::arg("projectPath", &A::project_path),
                      commands::arg("force", &A::force)};
  }
};

// Project path and mode are trimmed, with blank as absent, while the name goes through as given.
struct WorkflowsRunArgs {
  std::string name;
  std::optional<std::string> project_path, mode;
  // In milliseconds, as the key says. An absent value is passed on as absent, so the default is
  // the run's to choose.
  std::optional<std::uint64_t> timeout_ms;
  static constexpr auto fields() {
    using A = WorkflowsRunArgs;
    return std::tuple{commands::arg("name", &A::name),
                      commands::arg("projectPath", &A::project_path),
                      commands::arg("mode", &A::mode), commands::arg("timeoutMs", &A::timeout_ms)};
  }
};

// The same shape as the workflow record plus a description, which is forwarded untouched, absent
// or not.
struct AgentsScaffoldArgs {
  std::string name;
  std::optional<std::string> scope, project_path;
  std::optional<bool> force;
  std::optional<std::string> description;
  static constexpr auto fields() {
    using A = AgentsScaffoldArgs;
    return std::tuple{commands::arg("name", &A::name), commands::arg("scope", &A::scope),
                      commands::arg("projectPath", &A::project_path),
                      commands::arg("force", &A::force),
                      commands::arg("description", &A::description)};
  }
};

// Project path and prompt are plain strings, so the command passes them on even when they are
// empty.
struct BatchAgentsHeadlessArgs {
  std::string project_path, prompt;
  std::optional<std::uint64_t> timeout_ms;
  static constexpr auto fields() {
    using A = BatchAgentsHeadlessArgs;
    return std::tuple{commands::arg("projectPath", &A::project_path),
                      commands::arg("prompt", &A::prompt),
                      commands::arg("timeoutMs", &A::timeout_ms)};
  }
};

// Like the other awaitables here it is lazy: nothing runs until it is awaited or spawned, and app
// must stay alive until then and through the job.
boost::asio::awaitable<commands::Answer<core::records::MemoryListing>> memory_list_command(
    App& app, MemoryListArgs args);
boost::asio::awaitable<commands::Answer<core::records::MemorySearchResult>> memory_search_command(
    App& app, MemorySearchArgs args);
// On success the record holds the path returned by the delete. A refusal by the delete is passed
// on word for word, while an exception gets the task-failure prefix.
boost::asio::awaitable<commands::Answer<core::records::MemoryFileDeleted>>
memory_delete_file_command(App& app, MemoryDeleteFileArgs args);
// Runs clear_memory on the pool with the default limit, so one request can hold a pool thread for
// as long as 120 s.
boost::asio::awaitable<commands::Answer<core::records::MemoryCleared>> memory_clear_command(
    App& app, MemoryClearArgs args);
boost::asio::awaitable<commands::Answer<core::records::WorkflowListing>> workflows_list_command(
    App& app, ProjectPathArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentsListing>> agents_list_command(
    App& app, ProjectPathArgs args);
boost::asio::awaitable<commands::Answer<core::records::AgentCatalog>> agents_catalog_command(
    App& app, ProjectPathArgs args);
using ScaffoldAnswer = commands::Answer<core::records::ScaffoldedFile>;
// Shares its answer type with agents_scaffold_command: both yield the file that was scaffolded, or
// an error text.
boost::asio::awaitable<ScaffoldAnswer> workflows_create_command(App& app, WorkflowsCreateArgs args);
// The job uses app as well, so app has to outlive the run itself.
boost::asio::awaitable<commands::Answer<core::records::WorkflowRunResult>> workflows_run_command(
    App& app, WorkflowsRunArgs args);
boost::asio::awaitable<ScaffoldAnswer> agents_scaffold_command(App& app, AgentsScaffoldArgs args);
boost::asio::awaitable<commands::Answer<core::records::BatchRunResult>>
batch_agents_headless_command(App& app, BatchAgentsHeadlessArgs args);

// A clear that hangs is killed with its process group at this limit rather than holding a
// pool thread.
inline constexpr std::chrono::milliseconds kMemoryClearLimit{120'000};

// The body of `memory_clear`: the agent CLI's own `memory clear` for a workspace, globally or
// for everything. Blocking.
commands::Answer<core::records::MemoryCleared> clear_memory(
    const std::optional<std::string>& cwd, const std::optional<std::string>& scope,
    std::chrono::milliseconds limit = kMemoryClearLimit);

}  // namespace vorrel::agent_options
