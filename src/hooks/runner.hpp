#pragma once
// A hook tried by hand: one regular file inside a hooks folder, run once with a JSON text on
// its standard input, under the runner's supervisor, killed at the time-out. What the hook
// leaves behind, in its group or after `setsid`, ends with it, so nothing it started outlives
// the reply (nor the application). Broken rules are answered as refusals, never as errors.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::hooks {

inline constexpr std::uint64_t kDefaultTimeoutSecs = 5;
inline constexpr std::uint64_t kMaxTimeoutSecs = 60;
inline constexpr std::size_t kMaxStdinBytes = 32768;
// What each stream keeps before the reply's cut; the rest is read and dropped.
inline constexpr std::size_t kMaxStreamBytes = 1024 * 1024;
// How long the reply reads the output pipes after the hook's end; its descendants end with it,
// so they close at once.
inline constexpr std::chrono::milliseconds kLeftoverGrace{1000};

struct HookRoot {
  std::filesystem::path dir;
  std::string scope;  // "user" or "project"
};

struct HookRunRequest {
  std::string path;
  std::vector<HookRoot> roots;  // searched in order
  std::optional<std::string> stdin_json;
  std::optional<std::uint64_t> timeout_secs;
  // A project was named that is not a trusted local project: refused after the path checks.
  bool untrusted_project = false;
};

using HookRunResult = core::records::HookRunResult;

std::uint64_t effective_timeout(std::optional<std::uint64_t> requested);
HookRunResult run_hook(const HookRunRequest& request);

}  // namespace vorrel::hooks
