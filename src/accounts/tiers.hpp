#pragma once
// The subscription tier's display name: the settings record, the user record, and the tier
// claim carried in the access token as the last resort.
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::account {

struct SubscriptionTiers {
  std::optional<std::string> settings_tier;
  std::optional<std::string> user_tier;
};

// Blocking: the two requests one after the other; failures are logged and leave a tier absent.
SubscriptionTiers fetch_subscription_tiers(const std::string& token);
std::optional<std::string> normalize_tier_name(std::string_view user_tier);
std::optional<std::string> tier_from_token_claim(std::string_view token);
std::optional<std::string> resolve_subscription_tier(const std::optional<std::string>& settings,
                                                     const std::optional<std::string>& user,
                                                     std::string_view token);
// The tier text of a record: the first of the two members that exists decides.
std::optional<std::string> tier_member(std::string_view body, const char* first,
                                       const char* second);

}  // namespace vorrel::account
