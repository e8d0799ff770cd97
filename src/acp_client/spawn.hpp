#pragma once
// Bringing up one agent: over TCP when an address is configured, on an SSH host, or locally
// in its stdio mode; the connection and its event receiver go to the caller.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/errors.hpp"
#include "acp_client/event.hpp"
#include "core/process.hpp"
#include "settings/record.hpp"

namespace vorrel::acp_client {

struct SpawnOptions {
  std::vector<std::string> plugin_dirs;
  std::optional<std::string> model, effort, permission_policy, mode, sandbox, json_schema, rules,
      system_prompt_override;
  std::optional<std::filesystem::path> agent_home;
  std::optional<std::string> ssh_alias;
  std::optional<std::uint32_t> max_turns;
  bool fork_session = false;
  bool side_channel = false;
  std::optional<bool> no_ask_user;
};

// The settings the spawn reads: the settings record itself, as its owner loaded it.
using SpawnSettings = settings::AppSettings;

struct NativeProxyRoute {
  std::string model_id, base_url, models_list_url, api_key;
};

// What the spawn needs of neighbouring subsystems. Unset hooks do nothing (or give nothing).
struct SpawnHooks {
  std::function<std::optional<std::string>(const std::string& cli_path)> cli_version;
  std::function<std::vector<std::string>(const SpawnSettings&,
                                         const std::optional<std::string>& version)>
      background_wait_args;
  std::function<bool()> active_custom_provider;
  std::function<std::optional<NativeProxyRoute>(const std::optional<std::string>& requested_model)>
      native_proxy_route;
  std::function<std::string(const std::optional<std::string>& requested_model)> resolve_spawn_model;
  std::function<bool(const std::string& model)> is_provider_model;
  std::function<bool()> official_aux_inject_ready;
  std::function<std::optional<std::string>(const SpawnSettings&)> auto_wake_config_overlay;
  // Route sync, permission-mode sync and the agent option syncs, in that order. An error stops
  // the start with CONNECT_FAILED and that text.
  std::function<std::expected<void, std::string>(const std::string& effective_mode,
                                                 const SpawnSettings&, const SpawnOptions&)>
      prepare_agent_home;
};
SpawnHooks default_spawn_hooks();

struct SpawnedAgent {
  ConnectionPtr connection;
  EventReceiver events;
};

// The agent's arguments (without the program) and environment changes, from the inputs the
// spawn has gathered.
struct AgentCommandInputs {
  const SpawnOptions* options = nullptr;
  const SpawnSettings* settings = nullptr;
  std::optional<std::string> cli_version;
  bool ssh = false;
  std::string model;
  std::optional<std::string> sandbox;
  std::filesystem::path agent_home;
  std::optional<NativeProxyRoute> route;
  bool aux_inject_ready = false;
  std::vector<std::string> background_wait_args;
  std::optional<std::string> auto_wake_overlay;
};
struct AgentCommand {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>>
      env;  // rows set on the agent itself
  std::vector<std::pair<std::string, std::optional<std::string>>>
      process_env;  // rows set on any started process
  bool compaction_flags = false;
  bool leader = false;
  bool agents_json = false;
};
AgentCommand build_agent_command(const AgentCommandInputs& in);

boost::asio::awaitable<std::expected<SpawnedAgent, SessionError>> spawn_agent(
    boost::asio::any_io_executor executor, std::string cli_path, std::string cwd,
    SpawnOptions options, SpawnSettings settings, SpawnHooks hooks = default_spawn_hooks());

// Builds a connection over an already connected stream (both directions on `fd`).
SpawnedAgent connect_stream(boost::asio::any_io_executor executor, int fd, std::string program,
                            std::string cwd);

boost::asio::awaitable<void> read_agent_stderr(ConnectionPtr conn, int fd);

}  // namespace vorrel::acp_client
