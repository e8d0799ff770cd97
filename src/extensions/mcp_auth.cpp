#include "extensions/mcp_auth.hpp"

#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "extensions/mcp_discovery.hpp"
#include "extensions/mcp_files.hpp"
#include "mcp_oauth/credentials.hpp"

namespace vorrel::extensions {

namespace {

using core::text::ascii_lower;
using core::text::trim_unicode;

using files::kInjectTarget;
using files::kLogTarget;
constexpr std::chrono::seconds kHoldBack{1800};
constexpr std::uint64_t kExpirySlackSecs = 60;

// The outside MCP service that signs in with OAuth: its name word and its two domains.
constexpr std::string_view kSignInServiceWord = "agora";
constexpr std::string_view kSignInServiceDomains[] = {"mcp.agora.example", "agora.example.net"};

struct HeldHosts {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> reported;
  std::set<std::string> refreshing;  // hosts whose forced refresh runs
};
HeldHosts& held() {
  static HeldHosts h;
  return h;
}

// The credential stored under the entry's name, when it was issued for the entry's origin: a
// server re-added under the same name at another address (or a plugin's server that took the
// name) never receives the token of the one that was signed in.
std::optional<mcp_oauth::McpCredential> stored_credential(const McpServerEntry& entry) {
  auto credential = mcp_oauth::load_credential(entry.name);
  if (credential && entry.url && !mcp_oauth::issued_for(*credential, *entry.url))
    return std::nullopt;
  return credential;
}

bool held_back_now(const std::string& host) {
  auto& h = held();
  std::lock_guard lock(h.mutex);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(h.reported, [&](const auto& item) { return now - item.second >= kHoldBack; });
  return h.reported.contains(host);
}

bool url_char(char c) {
  return c >= 0x21 && c <= 0x7e && c != '"' && c != '\'';
}

std::string_view url_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && url_char(text[n])) ++n;
  return text.substr(0, n);
}

}  // namespace

std::string_view inject_decision_name(InjectDecision decision) {
  switch (decision) {
    case InjectDecision::NotRemote:
      return "NotRemote";
    case InjectDecision::Usable:
      return "Usable";
    case InjectDecision::Missing:
      return "Missing";
    case InjectDecision::Expired:
      return "Expired";
    case InjectDecision::Rejected:
      return "Rejected";
  }
  return "Missing";
}

std::optional<std::string> authorization_header_value(const McpServerEntry& entry) {
  if (!entry.headers) return std::nullopt;
  for (const auto& [name, value] : *entry.headers) {
    if (ascii_lower(name) != "authorization") continue;
    const auto trimmed = trim_unicode(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

bool mcp_server_needs_auth(const McpServerEntry& entry) {
  if (!entry.url || trim_unicode(*entry.url).empty()) return false;
  if (ascii_lower(entry.name).find(kSignInServiceWord) != std::string::npos) return true;
  const auto url = ascii_lower(*entry.url);
  for (auto domain : kSignInServiceDomains)
    if (url.find(domain) != std::string::npos) return true;
  return authorization_header_value(entry).has_value();
}

bool is_not_authorization_entry(const nlohmann::json& value) {
  if (!value.is_object()) return true;
  const auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return true;
  return ascii_lower(name->get<std::string>()) != "authorization";
}

GateVerdict session_mcp_auth_gate(const McpServerEntry& entry, std::uint64_t now_secs) {
  if (!entry.url || trim_unicode(*entry.url).empty()) return {InjectDecision::NotRemote, {}};
  const auto credential = stored_credential(entry);
  const auto limit = now_secs > std::numeric_limits<std::uint64_t>::max() - kExpirySlackSecs
                         ? std::numeric_limits<std::uint64_t>::max()
                         : now_secs + kExpirySlackSecs;
  std::optional<std::string> token;
  if (credential) {
    const auto trimmed = trim_unicode(credential->access_token);
    if (!trimmed.empty() && (!credential->expires_at || *credential->expires_at > limit))
      token = std::string(trimmed);
  }
  auto skip = [&](InjectDecision d) {
    logging::info(kInjectTarget, "skip mcpServers inject (would AuthRequired)",
                  {logging::field("server", entry.name),
                   logging::field("decision", std::string(inject_decision_name(d)))});
    return GateVerdict{d, {}};
  };
  if (!token)
    if (auto host = mcp_url_host(*entry.url); host && held_back_now(*host))
      return skip(InjectDecision::Rejected);
  const auto header = authorization_header_value(entry);
  if (!credential) {
    if (header || !mcp_server_needs_auth(entry)) return {InjectDecision::Usable, {}};
    return skip(InjectDecision::Missing);
  }
  if (credential->expires_at && *credential->expires_at <= limit) {
    if (!header) return skip(InjectDecision::Expired);
    std::string_view rest = *header;
    if (rest.size() >= 7 && (rest.starts_with("Bearer ") || rest.starts_with("bearer ")))
      rest.remove_prefix(7);
    if (trim_unicode(rest) == trim_unicode(credential->access_token))
      return skip(InjectDecision::Expired);
    return {InjectDecision::Usable, {}};
  }
  if (token) return {InjectDecision::Usable, token};
  if (header) return {InjectDecision::Usable, {}};
  return skip(InjectDecision::Missing);
}

void apply_bearer_header(nlohmann::json& element, std::string_view token) {
  auto headers = nlohmann::json::array();
  if (const auto it = element.find("headers"); it != element.end() && it->is_array())
    for (const auto& h : *it)
      if (is_not_authorization_entry(h)) headers.push_back(h);
  headers.push_back(
      {{"name", "Authorization"}, {"value", "Bearer " + std::string(trim_unicode(token))}});
  element["headers"] = std::move(headers);
}

void refresh_session_mcp_tokens(const std::vector<McpServerEntry>& entries) {
  for (const auto& entry : entries)
    if (mcp_server_needs_auth(entry)) (void)mcp_oauth::refresh_token_if_needed(entry.name, false);
}

std::optional<std::string> auth_required_host(std::string_view line) {
  const bool report = line.find("AuthRequired") != std::string_view::npos ||
                      ascii_lower(line).find("authrequired") != std::string::npos;
  if (!report) return std::nullopt;
  for (std::string_view marker :
       {"resource_metadata=\"", "resource_metadata='", "resource_metadata="}) {
    const auto at = line.find(marker);
    if (at == std::string_view::npos) continue;
    auto rest = line.substr(at + std::string_view("resource_metadata=").size());
    while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
    if (auto host = mcp_url_host(url_run(rest))) return host;
  }
  if (const auto at = line.find("https://"); at != std::string_view::npos)
    return mcp_url_host(url_run(line.substr(at)));
  return std::nullopt;
}

void note_mcp_auth_required(std::string_view line, mcp_oauth::Refresher refresh) {
  const bool report = line.find("AuthRequired") != std::string_view::npos ||
                      ascii_lower(line).find("authrequired") != std::string::npos;
  if (!report) return;
  const auto host = auth_required_host(line);
  if (!host) {
    logging::debug(kLogTarget, "mcp inject: AuthRequired stderr (no host parsed)");
    return;
  }
  bool start = false;
  {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    h.reported[*host] = std::chrono::steady_clock::now();
    start = h.refreshing.insert(*host).second;
  }
  logging::warn(kInjectTarget, "AuthRequired for host — suppress inject until refresh or re-auth",
                {logging::field("host", *host)});
  if (!start) return;
  const bool started = core::start_detached_thread("mcp-auth-refresh", [host = *host, refresh] {
    forced_refresh_after_auth_required(host, refresh);
    auto& h = held();
    std::lock_guard lock(h.mutex);
    h.refreshing.erase(host);
  });
  if (!started) {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    h.refreshing.erase(*host);
  }
}

bool auth_required_held_back(const std::string& host) {
  return held_back_now(host);
}

void clear_auth_required_hosts() {
  auto& h = held();
  std::lock_guard lock(h.mutex);
  h.reported.clear();
}

void forced_refresh_after_auth_required(const std::string& host_text,
                                        const mcp_oauth::Refresher& refresh) {
  const auto host = ascii_lower(host_text);
  bool restored = false;
  for (const auto& entry : list_mcp_servers(std::nullopt)) {
    if (!entry.url || trim_unicode(*entry.url).empty() || mcp_url_host(*entry.url) != host)
      continue;
    const auto outcome =
        refresh ? refresh(entry.name, true) : mcp_oauth::RefreshOutcome::NoCredential;
    if (outcome == mcp_oauth::RefreshOutcome::Refreshed) {
      logging::info(kInjectTarget, "forced silent refresh after AuthRequired succeeded",
                    {logging::field("server", entry.name), logging::field("host", host)});
      restored = true;
    } else {
      logging::debug(
          kInjectTarget, "forced silent refresh after AuthRequired did not restore token",
          {logging::field("server", entry.name), logging::field("host", host),
           logging::field("result", std::string(mcp_oauth::refresh_outcome_name(outcome)))});
    }
  }
  if (!restored) return;
  auto& h = held();
  std::lock_guard lock(h.mutex);
  h.reported.erase(host);
}

}  // namespace vorrel::extensions
