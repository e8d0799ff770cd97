// `project_codebase_search`: the project search of the file view. The search blocks (metadata,
// a child process, a directory walk), so it runs on the blocking pool while the command's task
// waits for it.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/families.hpp"
#include "commands/search.hpp"

namespace vorrel::commands {

namespace {

// A coroutine of its own, so that the search function lives in the coroutine's frame.
boost::asio::awaitable<Answer<core::records::CodebaseSearchResult>> codebase_search(
    App& app, project_search::CodebaseSearchArgs args, project_search::CodebaseSearchFn search) {
  std::optional<std::expected<project_codebase_search::CodebaseSearchResult, std::string>> outcome;
  std::string failure;
  try {
    // The job holds references only: the values live in this frame while it waits, and g++ 12
    // can destroy non-trivial captures of a coroutine's parameter twice.
    outcome = co_await app.runtime().run_blocking(
        [&search, &args] { return search(args.project_path, args.query, args.mode, args.limit); });
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!outcome) co_return std::unexpected("project codebase search task failed: " + failure);
  if (!*outcome) co_return std::unexpected(outcome->error());
  co_return std::move(**outcome);
}

}  // namespace

void project_search::register_codebase_search_command(CommandTable& t, CodebaseSearchFn search) {
  t.add_as<Kind::Async, App&, CodebaseSearchArgs>(
      "project_codebase_search", [search = std::move(search)](App& app, CodebaseSearchArgs args) {
        return codebase_search(app, std::move(args), search);
      });
}

void register_settings_search_commands(CommandTable& t) {
  project_search::register_codebase_search_command(t, &project_codebase_search::search);
}

}  // namespace vorrel::commands
