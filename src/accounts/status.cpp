#include "accounts/status.hpp"

#include <future>

#include "accounts/quota.hpp"
#include "accounts/tiers.hpp"
#include "accounts/vendor_http.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/text.hpp"
#include "settings/secrets.hpp"

namespace vorrel::account {

using core::text::non_empty;

std::string choose_channel(bool signed_in, bool official_key, bool relay_key) {
  if (signed_in) return "official_oauth";
  if (official_key) return "official_key";
  if (relay_key) return "relay";
  return "none";
}

AccountStatus status_record(AccountStatus s) {
  s.billing = billing_record(std::move(s.billing));
  return s;
}

nlohmann::ordered_json status_to_json(const AccountStatus& s) {
  return core::records::to_json(status_record(s));
}

BillingSnapshot billing_for_status(bool refresh) {
  if (!refresh) return load_billing_cache().value_or(idle_snapshot());
  auto token = token_from_credentials_json(cli_auth_path());
  if (!token) return load_billing_cache().value_or(no_token_snapshot());
  auto tiers = std::async(std::launch::async, [t = *token] { return fetch_subscription_tiers(t); });
  auto quota = supervorrel_quota::fetch_quota(*token);
  auto found = tiers.get();
  auto tier = resolve_subscription_tier(found.settings_tier, found.user_tier, *token);
  return reconcile_billing_cache(snapshot_from_quota(quota, tier));
}

AccountStatus fetch_account_status(const std::optional<std::string>& manual_cli_path,
                                   bool refresh_billing, bool include_local_usage) {
  AccountStatus s;
  s.profile = read_cli_profile();
  auto secrets = secrets::load_secrets();
  s.has_official_key = non_empty(secrets.official_api_key);
  s.has_relay_key = non_empty(secrets.relay_api_key);
  s.relay_base_url = secrets.relay_base_url;
  auto probe = cli_probe::resolve_cli(manual_cli_path);
  s.cli_found = probe.found;
  s.cli_path = probe.found ? probe.path : std::nullopt;
  s.cli_auth_present = probe.cli_auth_present;
  s.channel = choose_channel(s.profile.signed_in, s.has_official_key, s.has_relay_key);
  s.billing = billing_for_status(refresh_billing);
  if (include_local_usage) {
    try {
      auto usage = collect_local_usage();
      s.heatmap = std::move(usage.heatmap);
      s.call_logs = std::move(usage.call_logs);
    } catch (...) {
      s.heatmap = blank_heatmap();
      s.call_logs.clear();
    }
  }
  s.usage_manage_url = manage_url();
  s.subscribe_url = subscribe_url();
  return s;
}

}  // namespace vorrel::account
