#pragma once
// The codebase search command around a search function.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "files/codebase_search.hpp"

namespace vorrel::commands {

void register_settings_search_commands(CommandTable& table);

namespace project_search {

struct CodebaseSearchArgs {
  std::string project_path;
  std::string query;
  std::optional<std::string> mode;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &CodebaseSearchArgs::project_path),
                      arg("query", &CodebaseSearchArgs::query),
                      arg("mode", &CodebaseSearchArgs::mode),
                      arg("limit", &CodebaseSearchArgs::limit)};
  }
};

using CodebaseSearchFn =
    std::function<std::expected<project_codebase_search::CodebaseSearchResult, std::string>(
        std::string_view, std::string_view, const std::optional<std::string>&,
        std::optional<std::uint64_t>)>;

// Registers the command around the given search (tests hand in one that fails).
void register_codebase_search_command(CommandTable& table, CodebaseSearchFn search);

}  // namespace project_search
}  // namespace vorrel::commands
