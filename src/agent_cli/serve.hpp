#pragma once
// The agent CLI's serve mode (`agent serve`): capability probe, bind and upstream checks, a fresh
// secret, the server child this application owns, status, start and stop; and the TCP address
// probe of the same module.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/results/diagnostics.hpp"

#include "agent_cli/cli_exec.hpp"

namespace vorrel::serve {

inline constexpr std::string_view kLogTarget = "vorrel_app::serve";
inline constexpr std::string_view kDefaultBind = "127.0.0.1:2419";

struct ServeSupport {
  bool serve = false;
  bool remote = false;
  // The CLI documents taking the secret from `VORREL_AGENT_SECRET`, so it need not appear on
  // the command line where other users could read it.
  bool secret_from_env = false;
  // The CLI documents `--secret-file <PATH>`: the secret is handed over in a file only this user
  // can read.
  bool secret_from_file = false;
};
std::expected<ServeSupport, std::string> probe_serve_support();

bool bind_port_open(std::string_view bind);
std::string random_token();
std::string mask_secret(std::string_view secret);
std::string masked_connection_url(std::string_view bind, std::string_view secret);
std::string masked_connection_cli(std::string_view bind, std::string_view secret);

// Validates a host:port text with the resolver: the first address, or the error text.
std::expected<std::string, std::string> resolve_host_port(std::string_view target);

// How the secret reaches the serve process; on the command line other local users can read it
// (the CLI's own interface sets the choice).
enum class SecretRoad { Environment, File, CommandLine };

struct ServeProcess {
  std::string bind;
  std::string secret;
  SecretRoad road = SecretRoad::CommandLine;
  std::optional<std::string> remote;
  std::shared_ptr<cli_exec::OwnedChild> child;
};

std::expected<ServeProcess, std::string> spawn_serve_process(
    const std::string& cli, const std::string& bind, const std::string& secret,
    const std::optional<std::string>& remote, SecretRoad road);
// The secret's road for a CLI of `support`: its environment, else a file, else the command line.
SecretRoad secret_road(const ServeSupport& support);
// The file a serve process of this application reads its secret from.
std::filesystem::path serve_secret_file();
// The record of the serve process running now: its pid, start time, boot and bind.
std::filesystem::path serve_record_file();

// The status, start and stop as records, and each as its JSON.
core::records::ServeStatus serve_status(bool reveal);
std::expected<core::records::ServeStatus, std::string> start_serving(
    const std::optional<std::string>& bind, const std::optional<std::string>& remote);
core::records::ServeStatus stop_serving();
nlohmann::ordered_json build_status(bool reveal);
std::expected<nlohmann::ordered_json, std::string> serve_start(
    const std::optional<std::string>& bind, const std::optional<std::string>& remote);
nlohmann::ordered_json serve_stop();
// Stops the tracked server (application exit).
void shutdown();
// Ends a server an earlier run of this application left running (it died without stopping it),
// once the recorded process is proven to be that server, and removes its secret. Answers how
// many it ended. The first status, start or stop does this by itself.
std::size_t end_left_behind();

// `serve_tcp_probe`: validation without resolution first (the refusal, if any), then one
// connect (2 s).
std::optional<core::records::ServeTcpProbe> tcp_probe_validate(std::string_view addr);
core::records::ServeTcpProbe probe_tcp(std::string_view addr);
nlohmann::ordered_json tcp_probe(std::string_view addr);

}  // namespace vorrel::serve
