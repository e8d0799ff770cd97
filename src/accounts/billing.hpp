#pragma once
// The billing snapshot shown by the account panel, its two placeholders, the snapshot built from
// a quota reading, and the cache file `account_billing_cache.json` that keeps the last one worth
// keeping.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/quota.hpp"
#include "core/results/connections.hpp"

namespace vorrel::account {

struct QuotaProduct {
  std::uint32_t product_id = 0;
  std::string label;
  double used_percent = 0;
  bool operator==(const QuotaProduct&) const = default;
};

struct BillingSnapshot {
  bool available = false;
  std::string source;
  std::optional<std::string> message;
  std::optional<std::string> subscription_tier;
  std::optional<double> credit_usage_percent;
  std::optional<double> remaining_percent;
  std::optional<double> monthly_limit;
  std::optional<double> included_used;
  std::optional<double> total_used;
  std::optional<double> prepaid_balance;
  std::optional<bool> on_demand_enabled;
  std::optional<double> on_demand_cap;
  std::optional<double> on_demand_used;
  std::optional<std::string> billing_period_start;
  std::optional<std::string> billing_period_end;
  std::optional<std::string> resets_at;
  std::optional<bool> is_unified_billing_user;
  std::vector<QuotaProduct> products;
  std::string manage_url;
  std::string subscribe_url;
  std::optional<std::string> fetched_at;
  bool operator==(const BillingSnapshot&) const = default;
};

core::records::BillingSnapshot billing_record(const BillingSnapshot& snapshot);
nlohmann::ordered_json snapshot_to_json(const BillingSnapshot& snapshot);
std::optional<BillingSnapshot> snapshot_from_text(std::string_view text);

std::filesystem::path billing_cache_path();
std::expected<void, std::string> save_billing_cache(const BillingSnapshot& snapshot);
std::optional<BillingSnapshot> load_billing_cache();

BillingSnapshot idle_snapshot();
BillingSnapshot no_token_snapshot();
BillingSnapshot snapshot_from_quota(const supervorrel_quota::SuperVorrelQuota& quota,
                                    const std::optional<std::string>& tier);
BillingSnapshot reconcile_billing_cache(const BillingSnapshot& fresh);

// RFC 3339 in UTC with "+00:00".
std::string utc_text(std::chrono::system_clock::time_point t);

}  // namespace vorrel::account
