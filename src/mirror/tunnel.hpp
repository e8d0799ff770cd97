#pragma once
// The public tunnel of the mirror: a quick tunnel of `cloudflared`, run as a program found on
// the host or inside a Docker container, pointed at the mirror's local port; its public URL and
// registration are read from its output, and its teardown ends the process group.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/process.hpp"

namespace vorrel::mirror::tunnel {

// The tunnel provider's domains and the name by which a container reaches the host.
inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";
inline constexpr std::string_view kNamedTunnelDomain = "cfargotunnel.com";
inline constexpr std::string_view kAccessDomain = "cloudflareaccess.com";
inline constexpr std::string_view kContainerPrefix = "vorrel-mirror-cloudflared-";
inline constexpr std::string_view kContainerLabel = "zuz.urorazadi.mirror=1";

struct HostBinary {
  std::string cloudflared;
};
struct Docker {
  std::string docker;
  std::string image;
  std::string container;
};
using TunnelAdapter = std::variant<HostBinary, Docker>;

struct DockerTunnelInfo {
  std::string docker;
  std::string container;
};

struct TunnelHandle {
  std::shared_ptr<core::process::Child> child;
  std::string public_url;
  std::optional<DockerTunnelInfo> docker;
  std::optional<std::uint32_t> process_group;
  std::string_view adapter;  // "host_binary" or "docker"
};

struct TunnelStartError {
  std::string message;
  bool retryable = false;
};

// The readiness limits; tests shorten them.
struct Limits {
  std::chrono::milliseconds host_binary = std::chrono::seconds(90);
  std::chrono::milliseconds docker = std::chrono::seconds(180);
  std::chrono::milliseconds docker_command = std::chrono::seconds(8);
};
Limits& limits();

std::expected<TunnelAdapter, std::string> select_adapter(std::uint16_t local_port);
std::expected<std::pair<TunnelHandle, std::string>, TunnelStartError> start_tunnel(
    const TunnelAdapter& adapter, std::uint16_t local_port, bool http2);
void stop_tunnel(TunnelHandle handle);
void terminate_process_group(std::optional<std::uint32_t> pgid);
void remove_docker_container(const std::optional<DockerTunnelInfo>& info);

std::optional<std::string> find_public_url(std::string_view line);
std::vector<std::string> stale_container_ids(std::string_view listing);
// An image named by digest ("name@sha256:<64 hex>", not starting with "-").
bool image_pinned(std::string_view image);
std::vector<std::string> command_line(const TunnelAdapter& adapter, std::uint16_t port, bool http2);

}  // namespace vorrel::mirror::tunnel
