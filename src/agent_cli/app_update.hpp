#pragma once
// The application's own release check against its release feed (a releases API with an HTML
// fallback). It only reports; nothing is downloaded or stored.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/diagnostics.hpp"

namespace vorrel::app_update {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::app_update";

// Build settings of the release feed; `VORREL_APP_RELEASES_URL` and `VORREL_APP_RELEASES_HTML_URL`
// replace the first two.
inline constexpr std::string_view DEFAULT_API_URL =
    "https://api.github.com/repos/urorazadi/vorrel-app/releases/latest";
inline constexpr std::string_view DEFAULT_HTML_URL =
    "https://github.com/urorazadi/vorrel-app/releases/latest";
inline constexpr std::string_view RELEASES_PAGE_URL =
    "https://github.com/urorazadi/vorrel-app/releases";
inline constexpr std::string_view RELEASE_TAG_PAGE_PREFIX =
    "https://github.com/urorazadi/vorrel-app/releases/tag/";
inline constexpr std::string_view WEB_ORIGIN = "https://github.com";
inline constexpr std::string_view PROJECT_PAGE_URL = "https://github.com/urorazadi/vorrel-app";

using AppUpdateInfo = core::records::AppUpdateInfo;  // core/results/diagnostics.hpp

struct FeedConfig {
  std::string current_version;
  std::optional<std::string> ca_file;  // an extra CA for a local feed (tests)
};
FeedConfig default_feed_config();

// The feed URL test: https to any host, or http only to a loopback host (parsed, not a prefix).
bool feed_url_allowed(std::string_view url);

// Blocking (one to four requests); callers run it on the blocking pool.
std::expected<AppUpdateInfo, std::string> check_latest_release(
    const FeedConfig& config = default_feed_config());

std::optional<std::string> tag_from_url(std::string_view text);
AppUpdateInfo info_from_tag(std::string_view current_version, std::string_view tag,
                            std::string_view page_url);
unsigned asset_score(std::string_view lowercased_name);

}  // namespace vorrel::app_update
