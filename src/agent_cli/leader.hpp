#pragma once
// The agent CLI's shared leader process: the socket path rule, the check that the CLI offers the
// leader commands, the readers of `leader list --json` and `leader info --json`, the tracker of
// the leader child this application started, and the status, start, stop, list and info bodies.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_cli/cli_exec.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::leader {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::leader";

std::filesystem::path socket_path();

struct LeaderCliSupport {
  bool cli_found = false;
  bool cli_supports_leader = false;
  std::optional<std::string> message;
};
LeaderCliSupport detect_cli_support();

// One leader of the CLI's list, as the page reads it.
using LeaderListEntry = core::records::LeaderListEntry;

std::expected<std::vector<LeaderListEntry>, std::string> parse_list_output(std::string_view text);

// As the page reads it, with the hint that serving is managed elsewhere.
using LeaderStatus = core::records::LeaderStatus;
nlohmann::ordered_json to_json(const LeaderStatus& s);

LeaderStatus build_status();
std::expected<LeaderStatus, std::string> start_leader();
// `soft_respawn` is called when the `useLeader` setting is on (the live agent follows).
std::expected<LeaderStatus, std::string> stop_leaders(const std::function<void()>& soft_respawn);

core::records::LeaderList leader_list();
nlohmann::ordered_json list_blocking();

// A leader's details, as the page reads them.
using LeaderInfo = core::records::LeaderInfo;
std::expected<LeaderInfo, std::string> parse_info_output(std::string_view text);
LeaderInfo info_blocking(std::optional<std::uint64_t> pid);

// The leader this application started, if it is still running (tests).
std::optional<std::int64_t> tracked_pid();

}  // namespace vorrel::leader
