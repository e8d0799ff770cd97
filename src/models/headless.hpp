#pragma once
// One-shot runs of the agent CLI with an auxiliary layer's model, outside any chat session, and
// the web search that uses the web search layer. Every run has a time limit, after which its
// process group is killed and reaped, and runs in an empty working folder of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/command_types.hpp"
#include "core/process.hpp"

namespace vorrel::models_aux {

inline constexpr std::chrono::seconds kHeadlessSlowAfter{180};
inline constexpr std::chrono::seconds kHeadlessTimeLimit{600};

struct HeadlessOptions {
  std::chrono::milliseconds time_limit = kHeadlessTimeLimit;
  // Only a prompt the user wrote runs with every tool call approved: its caller says so.
  bool approve_all = false;
};

// An empty folder of its own for one run, removed with everything in it at the end. When it
// cannot be made, `path` is empty and `error` says why; the run must not start then.
struct ScratchDir {
  std::filesystem::path path;
  std::string error;  // "could not create a working folder: <reason>"
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// One run of the agent CLI in its one-shot mode: the argument list of both kinds of headless
// run, `VORREL_HOME`, the search path and the proxy, in an empty working folder, killed and
// reaped at the time limit.
struct OneShotRun {
  std::string cli;
  std::string prompt;  // trimmed
  std::string model;
  std::uint32_t turns = 1;  // already clamped
  bool approve_all = false;
  std::filesystem::path home;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::chrono::milliseconds time_limit = kHeadlessTimeLimit;
};
core::process::Command one_shot_command(const OneShotRun& run);
std::expected<core::process::Output, std::string> run_one_shot(const OneShotRun& run);

std::uint32_t clamp_headless_turns(std::uint32_t turns);
std::expected<std::string, std::string> run_headless(std::string_view model_id,
                                                     std::string_view prompt, std::uint32_t turns,
                                                     const HeadlessOptions& options = {});
std::string web_search_prompt(std::string_view query);
std::expected<std::string, std::string> web_search(std::string_view query,
                                                   const HeadlessOptions& options = {});

struct HeadlessArgs {
  std::string model_id;
  std::string prompt;
  std::optional<std::uint32_t> max_turns;
  static constexpr auto fields() {
    return std::tuple{commands::arg("modelId", &HeadlessArgs::model_id),
                      commands::arg("prompt", &HeadlessArgs::prompt),
                      commands::arg("maxTurns", &HeadlessArgs::max_turns)};
  }
};
struct WebSearchArgs {
  std::string query;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &WebSearchArgs::query)};
  }
};
commands::Answer<std::string> models_aux_headless_command(HeadlessArgs args);
commands::Answer<std::string> models_aux_web_search_command(WebSearchArgs args);

}  // namespace vorrel::models_aux
