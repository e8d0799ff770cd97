#include "accounts/billing.hpp"

#include <cmath>
#include <limits>

#include "accounts/auth_file.hpp"
#include "accounts/vendor_http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::account {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Bad {};

const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

std::optional<double> opt_number(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw Bad{};
  return v->get<double>();
}
std::optional<std::string> opt_text(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Bad{};
  return v->get<std::string>();
}
std::optional<bool> opt_bool(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw Bad{};
  return v->get<bool>();
}
template <class T>
T required(const std::optional<T>& v) {
  if (!v) throw Bad{};
  return *v;
}

QuotaProduct product_from(const json& o) {
  if (!o.is_object()) throw Bad{};
  auto* id = member(o, "productId");
  if (!id ||
      !(id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0)))
    throw Bad{};
  auto value = id->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) throw Bad{};
  return {static_cast<std::uint32_t>(value), required(opt_text(o, "label")),
          required(opt_number(o, "usedPercent"))};
}

BillingSnapshot placeholder(std::string source, std::optional<std::string> message) {
  BillingSnapshot s;
  s.source = std::move(source);
  s.message = std::move(message);
  s.manage_url = manage_url();
  s.subscribe_url = subscribe_url();
  return s;
}

std::optional<std::string> opt_time(const std::optional<supervorrel_quota::TimePoint>& t) {
  return t ? std::optional<std::string>(utc_text(*t)) : std::nullopt;
}

}  // namespace

std::string utc_text(std::chrono::system_clock::time_point t) {
  return core::time::rfc3339(t, core::time::UtcSuffix::Offset);
}

BillingSnapshot billing_record(BillingSnapshot s) {
  const auto finite = [](std::optional<double>& v) {
    if (v && !std::isfinite(*v)) v.reset();
  };
  for (auto* v : {&s.credit_usage_percent, &s.remaining_percent, &s.monthly_limit, &s.included_used,
                  &s.total_used, &s.prepaid_balance, &s.on_demand_cap, &s.on_demand_used})
    finite(*v);
  for (auto& p : s.products) finite(p.used_percent);
  return s;
}

ordered_json snapshot_to_json(const BillingSnapshot& s) {
  return core::records::to_json(billing_record(s));
}

std::optional<BillingSnapshot> snapshot_from_text(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json& o = *doc;
  try {
    BillingSnapshot s;
    s.available = required(opt_bool(o, "available"));
    s.source = required(opt_text(o, "source"));
    s.message = opt_text(o, "message");
    s.subscription_tier = opt_text(o, "subscriptionTier");
    s.credit_usage_percent = opt_number(o, "creditUsagePercent");
    s.remaining_percent = opt_number(o, "remainingPercent");
    s.monthly_limit = opt_number(o, "monthlyLimit");
    s.included_used = opt_number(o, "includedUsed");
    s.total_used = opt_number(o, "totalUsed");
    s.prepaid_balance = opt_number(o, "prepaidBalance");
    s.on_demand_enabled = opt_bool(o, "onDemandEnabled");
    s.on_demand_cap = opt_number(o, "onDemandCap");
    s.on_demand_used = opt_number(o, "onDemandUsed");
    s.billing_period_start = opt_text(o, "billingPeriodStart");
    s.billing_period_end = opt_text(o, "billingPeriodEnd");
    s.resets_at = opt_text(o, "resetsAt");
    s.is_unified_billing_user = opt_bool(o, "isUnifiedBillingUser");
    auto* products = member(o, "products");
    if (!products || !products->is_array()) return std::nullopt;
    for (const auto& p : *products) s.products.push_back(product_from(p));
    s.manage_url = required(opt_text(o, "manageUrl"));
    s.subscribe_url = required(opt_text(o, "subscribeUrl"));
    s.fetched_at = opt_text(o, "fetchedAt");
    return s;
  } catch (const Bad&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path billing_cache_path() {
  return store::app_data_root() / "account_billing_cache.json";
}

std::expected<void, std::string> save_billing_cache(const BillingSnapshot& snapshot) {
  (void)store::ensure_data_dirs();
  // Through a temporary file, so that a reader never sees half a snapshot.
  return store::atomic_write(billing_cache_path(), core::json::pretty(snapshot_to_json(snapshot)));
}

std::optional<BillingSnapshot> load_billing_cache() {
  auto bytes = read_file_bytes(billing_cache_path());
  if (!bytes || !core::text::is_valid_utf8(*bytes)) return std::nullopt;
  return snapshot_from_text(*bytes);
}

BillingSnapshot idle_snapshot() {
  return placeholder("idle", std::nullopt);
}
BillingSnapshot no_token_snapshot() {
  return placeholder("no_token", "Sign in with official Vorrel Build to load quota.");
}

BillingSnapshot snapshot_from_quota(const supervorrel_quota::SuperVorrelQuota& q,
                                    const std::optional<std::string>& tier) {
  BillingSnapshot s = placeholder(q.source, q.message);
  s.available = q.source != "error";
  s.subscription_tier = tier;
  s.credit_usage_percent = static_cast<double>(q.used_percent);
  s.remaining_percent = static_cast<double>(q.remaining_percent);
  s.billing_period_start = opt_time(q.period_start);
  s.billing_period_end = opt_time(q.period_end);
  s.resets_at = s.billing_period_end;
  s.fetched_at = utc_text(q.fetched_at);
  s.is_unified_billing_user = true;
  for (const auto& row : q.products)
    s.products.push_back({row.product, row.label, static_cast<double>(row.used_percent)});
  return s;
}

BillingSnapshot reconcile_billing_cache(const BillingSnapshot& fresh) {
  if (fresh.available) {
    (void)save_billing_cache(fresh);
    return fresh;
  }
  auto cached = load_billing_cache();
  if (!fresh.subscription_tier) {
    if (cached && (cached->subscription_tier || cached->available)) {
      cached->message = "Cached · " + fresh.message.value_or("refresh failed");
      return *cached;
    }
    return fresh;
  }
  if (cached && cached->available) {
    cached->subscription_tier = fresh.subscription_tier;
    cached->message = "Cached · " + fresh.message.value_or("quota refresh failed");
    return *cached;
  }
  (void)save_billing_cache(fresh);
  return fresh;
}

}  // namespace vorrel::account
