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

struct AccountStatus {
  CliProfile profile;
  bool has_official_key = false;
  bool has_relay_key = false;
  std::optional<std::string> relay_base_url;
  bool cli_auth_present = false;
  bool cli_found = false;
  std::optional<std::string> cli_path;
  std::string channel = "none";
  BillingSnapshot billing;
  std::vector<HeatmapDay> heatmap;
  std::vector<CallLog> call_logs;
  std::string usage_manage_url;
  std::string subscribe_url;
};

core::records::AccountStatus status_record(const AccountStatus& status);
nlohmann::ordered_json status_to_json(const AccountStatus& status);
std::string choose_channel(bool signed_in, bool official_key, bool relay_key);

// The billing part alone: the cache without refresh, else a live reading reconciled with it.
BillingSnapshot billing_for_status(bool refresh);

// Blocking (files, the CLI probe and the vendor requests, which run side by side); never fails.
AccountStatus fetch_account_status(const std::optional<std::string>& manual_cli_path,
                                   bool refresh_billing, bool include_local_usage);

}  // namespace vorrel::account
