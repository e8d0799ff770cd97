#pragma once
// Pull requests through the GitHub command-line tool: the prerequisite probes, the runner (in
// the project folder, prompts off, standard input on the null device, killed with its group at
// its time limit), the reader of its JSON and the records the panel shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/command_types.hpp"
#include "core/process.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::git::pr_hub {

using commands::arg;
using commands::Json;
using commands::Result;

struct PrereqFailure {
  std::string reason;
  bool git_found = false;
};
std::expected<std::string, PrereqFailure> check_pr_prereqs(std::string_view project_path);

// "failed to spawn gh: ...", "gh timed out after 45s".
std::expected<core::process::Output, std::string> run_gh(const std::string& dir,
                                                         std::vector<std::string> args);

std::string short_reason(std::string_view text);
std::string gh_failure_reason(const core::process::Output& out, std::string_view fallback);
std::expected<Json, std::string> parse_gh_json(std::string_view text);
std::optional<std::string> first_text(const Json& object, std::initializer_list<const char*> keys);
std::optional<std::uint64_t> pr_number_from_value(const Json& value);
std::optional<core::records::PrRecord> pr_record_from_value(const Json& value);
std::string classify_check(std::string_view bucket, std::string_view state,
                           std::string_view conclusion, std::string_view status);
core::records::PrCheckSummary summarize_buckets(const std::vector<std::string>& words);
std::string excerpt_of(std::string_view text);

struct PrListArgs {
  std::string project_path;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> state;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &PrListArgs::project_path),
                      arg("limit", &PrListArgs::limit), arg("state", &PrListArgs::state)};
  }
};
struct PrNumberArgs {
  std::string project_path;
  std::uint64_t number = 0;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &PrNumberArgs::project_path),
                      arg("number", &PrNumberArgs::number)};
  }
};

commands::Answer<core::records::PrList> git_pr_list_command(PrListArgs args);
commands::Answer<core::records::PrView> git_pr_view_command(PrNumberArgs args);
commands::Answer<core::records::PrComments> git_pr_comments_command(PrNumberArgs args);
commands::Answer<core::records::PrChecks> git_pr_checks_command(PrNumberArgs args);

}  // namespace vorrel::git::pr_hub
