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

using QuotaProduct = core::records::QuotaProduct;
using BillingSnapshot = core::records::BillingSnapshot;

// The snapshot as sent: a reading that is not a finite number becomes none.
BillingSnapshot billing_record(BillingSnapshot snapshot);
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
