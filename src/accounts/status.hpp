#pragma once
// Everything the account panel shows, gathered in one call: the signed-in identity, the stored
// keys, the CLI, the channel, the billing snapshot and (on request) the local usage.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/auth_file.hpp"
#include "accounts/billing.hpp"
#include "accounts/local_usage.hpp"

namespace vorrel::account {

using AccountStatus = core::records::AccountStatus;

// The status as sent (billing_record).
AccountStatus status_record(AccountStatus status);
nlohmann::ordered_json status_to_json(const AccountStatus& status);
std::string choose_channel(bool signed_in, bool official_key, bool relay_key);

// The billing part alone: the cache without refresh, else a live reading reconciled with it.
BillingSnapshot billing_for_status(bool refresh);

// Blocking (files, the CLI probe and the vendor requests, which run side by side); never fails.
AccountStatus fetch_account_status(const std::optional<std::string>& manual_cli_path,
                                   bool refresh_billing, bool include_local_usage);

}  // namespace vorrel::account
