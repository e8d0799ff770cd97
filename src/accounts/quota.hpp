#pragma once
// The subscription quota: the web billing service over gRPC-web first, then the CLI chat proxy's
// JSON billing record. Never fails: a record names the source or carries both failures.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/grpc_credits.hpp"

namespace vorrel::supervorrel_quota {

inline constexpr std::string_view kLogTarget = "quota";

struct SuperVorrelQuota {
  std::vector<ProductRow> products;
  std::string source;
  std::optional<std::string> message;
  TimePoint fetched_at{};
  float used_percent = 0;
  float remaining_percent = 100;
  std::optional<TimePoint> period_start;
  std::optional<TimePoint> period_end;
};

std::string truncate_chars(std::string_view text, std::size_t n);

std::expected<SuperVorrelQuota, std::string> fetch_grpc_credits(const std::string& token);
std::expected<SuperVorrelQuota, std::string> fetch_cli_proxy_billing(const std::string& token);
// The record of the fall-back's JSON value (its `config` member or the value itself).
SuperVorrelQuota quota_from_cli_proxy_json(const nlohmann::json& value);
// Blocking; the two attempts one after the other.
SuperVorrelQuota fetch_quota(const std::string& token);

}  // namespace vorrel::supervorrel_quota
