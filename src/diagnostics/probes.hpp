#pragma once
// The doctor's two probes: whether the agent CLI streams its run as line-delimited JSON on this
// machine, and whether the services the agent needs answer through the application's proxy.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::probes {

inline constexpr std::string_view kStreamingMinVersion = "0.2.117";
inline constexpr std::string_view kDefaultProbePrompt =
    "Reply with exactly the word ok and nothing else.";
inline constexpr std::chrono::seconds kStreamingProbeLimit{45};
inline constexpr std::size_t kProbeStdoutCap = 262144;
inline constexpr std::size_t kProbeStderrCap = 32768;

// 1 at or above 0.2.117, 0 below, 2 when the text holds no readable version.
int streaming_json_supported(std::string_view version_text);

// The text masked of known secrets, its lines and spaces kept; when longer than `cap` bytes, its
// first part cut at a character boundary not beyond `cap`, followed by "…".
std::string cap_probe_output(std::string_view text, std::size_t cap);

struct StreamingProbeInput {
  std::optional<std::string> prompt;
  std::optional<std::string> manual_path;
  std::optional<std::string> cwd;
  std::chrono::milliseconds limit = kStreamingProbeLimit;
  // Brings the agent home in line with the active provider route (not in the shared mode).
  std::function<void()> sync_agent_home;
};

// Never fails; blocking. Both pipes are drained while
// the CLI runs, and a run past the limit is killed with its group and reaped.
core::records::StreamingProbe probe_streaming_json(const StreamingProbeInput& input);

struct StreamingProbeArgs {
  std::optional<std::string> prompt;
  std::optional<std::string> manual_path;
  std::optional<std::string> cwd;
  static constexpr auto fields() {
    return std::tuple{commands::arg("prompt", &StreamingProbeArgs::prompt),
                      commands::arg("manualPath", &StreamingProbeArgs::manual_path),
                      commands::arg("cwd", &StreamingProbeArgs::cwd)};
  }
};

// One target of the network probe: its `key` ("auth", "chat", "api") and `url`; the probe fills
// the rest.
using NetTarget = core::records::NetTarget;
// The sign-in discovery document, the chat proxy's root and the API root, from
// VORREL_APP_AUTH_HOST, VORREL_APP_CLI_CHAT_HOST and VORREL_APP_API_HOST.
std::vector<NetTarget> network_targets();

struct NetworkProbeInput {
  std::vector<NetTarget> targets = network_targets();
  // An extra CA to trust (VORREL_APP_NET_PROBE_CA_FILE by default).
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{8000};
};
// Each target's status or error. Requests go one after another through the effective proxy; a
// proxy URL is shown without its credentials.
core::records::NetworkReport network_probe(const NetworkProbeInput& input);
NetworkProbeInput default_network_probe_input();

}  // namespace vorrel::probes
