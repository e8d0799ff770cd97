#pragma once
// The wallpaper sources: images the agent generates ("imagine"), images it finds on Agora ("x"),
// and the download of one chosen media address into the wallpaper library. The agent's answer
// is never trusted: addresses must pass the media host rules, files must lie in the run's own
// folder, and every fetched body must look like a picture or a video before it is kept.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

#include "skins/skin_net.hpp"

namespace vorrel::wallpaper_source {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::wallpaper_source";

// ------------------------------------------------------------------ host table and policy

// The media hosts by role. The built-in values are the defaults; `VORREL_APP_WALLPAPER_HOSTS`
// names a JSON file whose members (the field names below, in camelCase) replace them. A value
// may carry a port ("127.0.0.1:8123"); it then matches that host and port only.
struct HostTable {
  std::string social_image_host, social_video_host, social_file_host, social_static_host;
  std::string maker_cdn_host, maker_asset_host, vendor_public_image_host, vendor_image_host;
  std::string outside_file_host, social_media_domain, vendor_domain;
  std::string social_site_domain, former_site_domain, former_site_mobile_host;
};
HostTable host_table();

std::string upgrade_media_url(std::string_view url);
bool is_allowed_media_host(std::string_view url);
bool is_allowed_media_url(std::string_view url);
std::optional<std::string> extract_post_status_id(std::string_view text);

// ------------------------------------------------------------------ reading the agent's answer

std::optional<nlohmann::json> parse_agent_cli_output(std::string_view stdout_text);
std::optional<nlohmann::json> parse_agent_items_output(std::string_view text);
std::optional<nlohmann::json> parse_items_json(std::string_view text);
std::optional<nlohmann::json> wrap_items_object(const nlohmann::json& value);
std::optional<nlohmann::json> extract_media_urls_from_text(std::string_view text);

using MediaItem = core::records::WallpaperMediaItem;
using MediaResult = core::records::WallpaperMediaResult;
nlohmann::ordered_json item_to_json(const MediaItem& item);

std::vector<MediaItem> items_from_answer(const nlohmann::json& answer, std::string_view source);
// The first four bytes of the SHA-256 digest as lowercase hex without leading zeros.
std::string short_sha256_hex(std::string_view bytes);
// `<wallpapers>/<source>/<local %Y-%m-%d>`, made when missing (errors ignored).
std::filesystem::path dated_dir(std::string_view source);

// ------------------------------------------------------------------ the agent runs

// The agent's path or an error code, and one print-mode run; injectable for tests.
struct AgentHooks {
  std::function<std::expected<std::filesystem::path, std::string>()> resolve_cli;
  std::function<std::expected<std::string, std::string>(
      const std::filesystem::path& cli, const std::string& prompt, const std::string& schema,
      std::uint32_t turns, std::uint64_t seconds, const std::optional<std::filesystem::path>& cwd,
      bool always_approve)>
      run;
};
AgentHooks default_agent_hooks();

std::string imagine_instruction(std::string_view prompt, std::string_view aspect_ratio,
                                const std::filesystem::path& folder);
std::string imagine_schema();
// The agent works in an empty scratch folder; only regular files there (never links) whose
// bytes carry an image or video signature move into today's imagine folder.
MediaResult run_imagine(std::string_view prompt, const std::optional<std::string>& aspect_ratio,
                        const AgentHooks& hooks = default_agent_hooks());
// The 12 newest regular files of the folder (links skipped) with a media extension.
std::vector<MediaItem> scan_imagine_dir(const std::filesystem::path& folder,
                                        std::string_view prompt);

std::string agora_instruction(std::string_view query, std::string_view mode);
std::string agora_schema();
MediaResult run_agora_search(std::string_view query, const std::optional<std::string>& sort,
                             const AgentHooks& hooks = default_agent_hooks());

// Whether one candidate can really be fetched; injectable for tests.
using Prober = std::function<bool(const std::string& url)>;
bool probe_media_url(const std::string& url, const skin_net::Resolver& resolve);
// Probes in batches of 8 at once, batch after batch; keeps the candidates' order.
std::vector<MediaItem> verify_agora_candidates(std::vector<MediaItem> items, const Prober& probe);
// The search, then the verification of what it found.
MediaResult agora_search(std::string_view query, const std::optional<std::string>& sort,
                         const AgentHooks& hooks, const Prober& probe);

// ------------------------------------------------------------------ the media download

using DownloadedMedia = core::records::WallpaperFetched;

std::string download_extension(std::string_view content_type, std::string_view url);
std::string mime_for_extension(std::string_view ext);
// The extension a body's first bytes stand for (jpg, png, gif, webp, mp4, webm), else nothing.
std::optional<std::string> media_signature_ext(std::string_view head);

std::expected<DownloadedMedia, std::string> download_media(
    std::string_view url, const std::optional<std::string>& source,
    const skin_net::Resolver& resolve = skin_net::resolve_host);

}  // namespace vorrel::wallpaper_source
