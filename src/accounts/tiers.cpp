#include "accounts/tiers.hpp"

#include <openssl/evp.h>

#include <map>

#include <nlohmann/json.hpp>

#include "accounts/auth_file.hpp"
#include "accounts/vendor_http.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::account {

namespace {

using nlohmann::json;

std::optional<std::string> fetch_tier(const std::string& token, const std::string& path,
                                      std::string_view what, const char* first,
                                      const char* second) {
  VendorRequest request;
  request.url = cli_proxy_base_url() + path;
  request.user_agent = "VorrelApp/0.1 (desktop; unofficial)";
  request.timeout = std::chrono::seconds(8);
  request.headers = {{"authorization", "Bearer " + token},
                     {"x-vorrel-client-mode", "cli"},
                     {"Accept", "application/json"}};
  auto response = send_vendor_request(request);
  if (!response) {
    logging::warn(kLogTarget,
                  fmt::format("account: subscription {} failed: {}", what, response.error()));
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    logging::warn(kLogTarget,
                  fmt::format("account: subscription {} → HTTP {}", what, response->status));
    return std::nullopt;
  }
  return tier_member(response->body, first, second);
}

std::optional<std::string> base64_decode(std::string text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && !text.empty() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

std::optional<std::string> tier_member(std::string_view body, const char* first,
                                       const char* second) {
  auto value = json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(first);
  if (it == value.end()) it = value.find(second);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  auto trimmed = core::text::trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

SubscriptionTiers fetch_subscription_tiers(const std::string& token) {
  SubscriptionTiers tiers;
  tiers.settings_tier = fetch_tier(token, "/v1/settings", "settings", "subscription_tier_display",
                                   "subscriptionTierDisplay");
  tiers.user_tier = fetch_tier(token, "/v1/user?include=subscription", "user", "subscriptionTier",
                               "subscription_tier");
  return tiers;
}

std::optional<std::string> normalize_tier_name(std::string_view user_tier) {
  auto trimmed = core::text::trim_unicode(user_tier);
  std::string key;
  for (char c : core::text::ascii_lower(trimmed))
    if (c != '_' && c != ' ') key += c;
  static const std::map<std::string, std::optional<std::string>> kTable{
      {"free", std::nullopt},
      {"none", std::nullopt},
      {"null", std::nullopt},
      {"basic", std::nullopt},
      {"anonymous", std::nullopt},
      {"supervorrel", "SuperVorrel"},
      {"vorrelpro", "SuperVorrel"},
      {"supervorrellite", "SuperVorrel"},
      {"supervorrelheavy", "SuperVorrel Heavy"},
      {"heavy", "SuperVorrel Heavy"},
      {"supervorrelpro", "SuperVorrel Heavy"},
      {"premium", "Premium"},
      {"agorapremium", "Premium"},
      {"premiumplus", "Premium+"},
      {"agorapremiumplus", "Premium+"}};
  if (auto it = kTable.find(key); it != kTable.end()) return it->second;
  return std::string(trimmed);
}

std::optional<std::string> tier_from_token_claim(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto rest = token.substr(dot + 1);
  std::string piece(rest.substr(0, rest.find('.')));
  for (auto& c : piece) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (piece.size() % 4 != 0) piece += '=';
  auto bytes = base64_decode(piece);
  if (!bytes) return std::nullopt;
  auto payload = json::parse(*bytes, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("tier");
  if (it == payload.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (v >= 5) return "SuperVorrel Heavy";
    if (v >= 2) return "SuperVorrel";
    return std::nullopt;
  }
  return std::nullopt;  // negative, fractional, or not a number
}

std::optional<std::string> resolve_subscription_tier(const std::optional<std::string>& settings,
                                                     const std::optional<std::string>& user,
                                                     std::string_view token) {
  if (settings && !core::text::trim_unicode(*settings).empty()) return settings;
  if (user && !core::text::trim_unicode(*user).empty())
    if (auto name = normalize_tier_name(*user)) return name;
  return tier_from_token_claim(token);
}

}  // namespace vorrel::account
