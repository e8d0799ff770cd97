/*
 * Finds the newest published release and tells whether it is newer than the running version.
 * `check_latest_release` first asks a JSON API, whose answer `read_release` turns into full
 * details with a chosen download. When that request fails, returns an error status or cannot be
 * parsed, `fallback` works out the tag from the release web page's redirect, body or final
 * address, and `info_from_tag` builds a smaller result from the tag alone. The functions share no
 * mutable state; settings arrive in `FeedConfig` and in environment variables read on each call.
 */
#include "agent_cli/app_update.hpp"

#include <fmt/format.h>

#include "agent_cli/cli_json.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"

namespace vorrel::app_update {

namespace {

// Takes off every leading v of either case, so "vV1.2.0" gives "1.2.0" and a lone "v" gives an
// empty string.
std::string strip_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return std::string(s);
}

// False when either version cannot be parsed, so an unreadable tag or current version never shows
// up as an update.
bool newer(std::string_view current, std::string_view tag) {
  auto c = cli_probe::parse_semver(current);
  auto t = cli_probe::parse_semver(tag);
  return c && t && *t > *c;
}

// With `follow` false the redirect limit is 0, which lets `fallback` read the Location header
// itself instead of landing on the target page. A full check makes at most three requests, each
// with its own 20-second total limit.
core::http::Options client_options(const FeedConfig& config, bool follow) {
  core::http::Options o;
  o.connect_timeout = std::chrono::seconds(12);
  o.total_timeout = std::chrono::seconds(20);
  o.user_agent = fmt::format("VorrelApp/{} (desktop; check-update; +{})", config.current_version,
                             PROJECT_PAGE_URL);
  o.max_redirects = follow ? 10 : 0;
  o.ca_file = config.ca_file;
  o.proxy = proxy::client_proxy_url();
  return o;
}

// `GH_TOKEN` is read only when `GITHUB_TOKEN` yields nothing. Trimming drops a stray line break
// that would not belong in a header value, and a blank token counts as none, so the request then
// goes out without an Authorization header.
std::optional<std::string> token_from_env() {
  std::optional<std::string> raw = core::text::env_utf8("GITHUB_TOKEN");
  if (!raw) raw = core::text::env_utf8("GH_TOKEN");
  if (!raw) return std::nullopt;
  auto t = std::string(core::text::trim_unicode(*raw));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

FeedConfig default_feed_config() {
  FeedConfig c;
  c.current_version = VORREL_APP_VERSION;
  // An empty variable counts as unset and leaves `ca_file` at its default.
  if (auto ca = core::text::env_utf8("VORREL_APP_RELEASES_CA_FILE"); ca && !ca->empty())
    c.ca_file = *ca;
  return c;
}

// Accepts https for any host and plain http only for loopback hosts. The scheme is matched without
// regard to case.
bool feed_url_allowed(std::string_view url) {
  auto lower = core::text::ascii_lower(url);
  const bool https = lower.starts_with("https://");
  if (!https && !lower.starts_with("http://")) return false;
  auto rest = url.substr(https ? 8 : 7);
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos) return false;
  auto host = core::http::url_host(url);
  if (!host) return false;
  return https || core::http::is_loopback_host(*host);
}

std::optional<std::string> tag_from_url(std::string_view text) {
  auto cut = text.find_first_of("?#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  constexpr std::string_view marker = "/releases/tag/";
  auto pos = text.find(marker);
  if (pos == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(pos + marker.size());
  rest = rest.substr(0, rest.find('/'));
  auto tag = core::text::trim_unicode(rest);
  while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
  if (tag.empty() || !cli_probe::parse_semver(tag)) return std::nullopt;
  return std::string(tag);
}

// Builds a result when only the tag is known, so notes, publish date and assets stay at their
// defaults. The release name is rebuilt with one small v: tag "V1.4.0" gives version "1.4.0" and
// name "v1.4.0".
AppUpdateInfo info_from_tag(std::string_view current, std::string_view tag, std::string_view page) {
  AppUpdateInfo info;
  info.current_version = std::string(current);
  info.latest_version = strip_v(tag);
  info.update_available = newer(current, tag);
  info.release_name = "v" + info.latest_version;
  info.html_url = std::string(page);
  return info;
}

// Expects a name already in lower case. Points add up: "vorrel_mac_x64.dmg" gets 100 + 98 + 20 =
// 218, and "vorrel_linux_x86_64.deb" gets 99 + 20 = 119. Zero means the asset is never picked,
// because `read_release` takes only scores above its starting best of 0.
unsigned asset_score(std::string_view l) {
  if (l.ends_with(".sig") || l.find("sha256") != std::string_view::npos || l.ends_with(".json") ||
      l.find(".app.tar.gz") != std::string_view::npos ||
      l.find("nsis.zip") != std::string_view::npos)
    return 0;
  unsigned score = 0;
  if (l.find("x64") != std::string_view::npos) score += 100;
  if (l.find("x86_64") != std::string_view::npos) score += 99;
  if (l.find(".dmg") != std::string_view::npos) score += 98;
  if (l.find("macos") != std::string_view::npos) score += 97;
  if (l.starts_with("vorrel_mac_") || l.starts_with("vorrel_windows_") ||
      l.starts_with("vorrel_linux_"))
    score += 20;
  return score;
}

namespace {

std::expected<AppUpdateInfo, std::string> read_release(const nlohmann::json& v,
                                                       const FeedConfig& config) {
  // The member is checked before it is read because `[]` on a const JSON object requires the key
  // to exist.
  if (!v.is_object() || !v.contains("tag_name") || !v["tag_name"].is_string())
    return std::unexpected("release missing tag_name");
  auto tag = std::string(core::text::trim_unicode(v["tag_name"].get<std::string>()));
  if (tag.empty()) return std::unexpected("empty tag_name");
  AppUpdateInfo info;
  info.current_version = config.current_version;
  info.latest_version = strip_v(tag);
  info.update_available = newer(config.current_version, tag);
  // A member that is missing, null or of another type counts as absent; calling `get<std::string>`
  // on a non-string would throw.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto html = text_member("html_url");
  info.html_url = html && !html->empty() ? *html : std::string(RELEASES_PAGE_URL);
  if (auto name = text_member("name"); name && !name->empty()) info.release_name = *name;
  info.published_at = text_member("published_at");
  if (auto body = text_member("body")) info.body = std::string(core::text::trim_unicode(*body));
  if (auto assets = v.find("assets"); assets != v.end() && assets->is_array()) {
    unsigned best = 0;
    for (const auto& a : *assets) {
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
      auto name = a["name"].get<std::string>();
      // The name is recorded before the address and score are checked, so `asset_names` also lists
      // files that cannot become the download.
      info.asset_names.push_back(name);
      auto url = a.find("browser_download_url");
      if (url == a.end() || !url->is_string() || !url->get<std::string>().starts_with("https://"))
        continue;
      auto score = asset_score(core::text::ascii_lower(name));
      // The strict comparison keeps the earlier asset when two scores are equal.
      if (score > best) {
        best = score;
        info.download_url = url->get<std::string>();
        info.download_name = name;
      }
    }
  }
  return info;
}

// Makes a Location value absolute: a full address stays as it is, and a path beginning with a
// slash gets the scheme and host of `html_url`, or `WEB_ORIGIN` when no host can be read from it.
std::string resolve_location(std::string_view location, std::string_view html_url) {
  if (location.starts_with("http://") || location.starts_with("https://"))
    return std::string(location);
  if (location.starts_with("/")) {
    if (html_url.starts_with("https://") || html_url.starts_with("http://")) {
      auto host = core::http::url_host(html_url);
      if (host) {
        // A colon in the host marks an IPv6 address, which must stand in brackets inside a URL.
        const bool v6 = host->find(':') != std::string::npos;
        return fmt::format("{}://{}{}{}{}", html_url.starts_with("https://") ? "https" : "http",
                           v6 ? "[" : "", *host, v6 ? "]" : "", location);
      }
    }
    return std::string(WEB_ORIGIN) + std::string(location);
  }
  return std::string(location);
}

// Tries three sources in order and stops at the first that yields a tag: the Location header of an
// unfollowed request, a release link in the body of a 200 answer, and the final address after
// following redirects.
std::expected<AppUpdateInfo, std::string> fallback(const std::string& html_url,
                                                   const FeedConfig& config) {
  const auto b = client_options(config, false);
  const core::http::Request req{.url = html_url, .headers = {{"Accept", "text/html"}}};
  auto f1 = core::http::get(req, b);
  if (!f1) return std::unexpected(fmt::format("update fallback network: {}", f1.error()));
  const long s1 = f1->status;
  if (auto location = f1->header("location")) {
    // A header holding anything but printable ASCII and tabs is ignored, and the later sources are
    // tried.
    bool visible = std::all_of(location->begin(), location->end(),
                               [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
    if (visible) {
      auto resolved = resolve_location(*location, html_url);
      if (auto tag = tag_from_url(resolved))
        return info_from_tag(config.current_version, *tag, resolved);
    }
  }
  if (s1 == 200) {
    auto pos = f1->body.find("/releases/tag/");
    if (pos != std::string::npos) {
      // Only the first marker in the page is looked at, with at most 80 characters from there on.
      // If the rest of the body is not valid UTF-8 the piece is empty, no tag is found, and the
      // redirect-following request comes next.
      auto piece = core::text::truncate_chars(core::text::is_valid_utf8(f1->body.substr(pos))
                                                  ? std::string_view(f1->body).substr(pos)
                                                  : "",
                                              80);
      if (auto tag = tag_from_url(std::string(WEB_ORIGIN) + piece)) {
        auto page = std::string(RELEASE_TAG_PAGE_PREFIX) +
                    (tag->starts_with("v") || tag->starts_with("V") ? *tag : "v" + *tag);
        return info_from_tag(config.current_version, *tag, page);
      }
    }
  }
  auto f3 = core::http::get(req, client_options(config, true));
  if (!f3) return std::unexpected(fmt::format("update fallback follow: {}", f3.error()));
  if (auto tag = tag_from_url(f3->final_url))
    return info_from_tag(config.current_version, *tag, f3->final_url);
  return std::unexpected(fmt::format(
      "update fallback: could not parse latest tag (HTTP {}, url={})", s1, f3->final_url));
}

}  // namespace

std::expected<AppUpdateInfo, std::string> check_latest_release(const FeedConfig& config) {
  const auto api_env = core::text::env_utf8("VORREL_APP_RELEASES_URL");
  const auto html_env = core::text::env_utf8("VORREL_APP_RELEASES_HTML_URL");
  const std::string api = api_env ? *api_env : std::string(DEFAULT_API_URL);
  const std::string html = html_env ? *html_env : std::string(DEFAULT_HTML_URL);
  // Both addresses are checked before any request, so a refused fallback address ends the check
  // even if the API would have answered.
  if (!feed_url_allowed(api))
    return std::unexpected("update check URL must be https (or localhost for tests)");
  if (!feed_url_allowed(html))
    return std::unexpected("update fallback URL must be https (or localhost for tests)");

  core::http::Request req{.url = api,
                          .headers = {{"Accept", "application/vnd.github+json"},
                                      {"X-GitHub-Api-Version", "2022-11-28"}}};
  if (auto token = token_from_env())
    req.headers.push_back({"Authorization", "Bearer " + *token, true});
  auto opts = client_options(config, true);
  // Holds the reason the API attempt failed. Each branch below either sets it or returns, and it
  // is joined with the fallback's error if that fails too.
  std::string e_api;
  auto r = core::http::get(req, opts);
  if (!r) {
    e_api = fmt::format("update check network: {}", r.error());
  } else if (r->status >= 200 && r->status <= 299) {
    // Once the body parses, the outcome of `read_release` is final: a release without a usable tag
    // is returned as an error and does not lead to the fallback.
    auto parsed = cli_json::parse(r->body);
    if (!parsed)
      e_api = fmt::format("update check parse: {}", parsed.error());
    else
      return read_release(*parsed, config);
  } else if (r->status == 403 || r->status == 429) {
    const auto& body = r->body;
    if (core::text::ascii_lower(body).find("rate limit") != std::string::npos) {
      e_api = fmt::format(
          "GitHub API rate limit (HTTP {}). Unauthenticated limit is 60/hour per IP — try again "
          "later, or open the "
          "release page.",
          r->status);
    } else if (core::text::trim_unicode(body).empty()) {
      e_api = fmt::format("GitHub releases returned HTTP {}", r->status);
    } else {
      // Prefers the JSON `message`. Otherwise the body is quoted, cut to 160 characters when it is
      // valid UTF-8 and to 160 bytes when it is not.
      auto parsed = cli_json::parse(body);
      if (parsed && parsed->is_object() && parsed->contains("message") &&
          (*parsed)["message"].is_string())
        e_api = fmt::format("GitHub releases returned HTTP {}: {}", r->status,
                            (*parsed)["message"].get<std::string>());
      else
        e_api = fmt::format("GitHub releases returned HTTP {}: {}", r->status,
                            core::text::is_valid_utf8(body) ? core::text::truncate_chars(body, 160)
                                                            : body.substr(0, 160));
    }
  } else {
    e_api = fmt::format("GitHub releases returned HTTP {}", r->status);
  }
  logging::warn(kLogTarget, "app update API failed; trying HTML redirect fallback",
                {logging::field("error", e_api)});
  auto fb = fallback(html, config);
  if (!fb) return std::unexpected(e_api + " | " + fb.error());
  return fb;
}

}  // namespace vorrel::app_update
