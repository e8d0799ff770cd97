#include "accounts/quota.hpp"

#include <cmath>

#include "accounts/vendor_http.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace vorrel::supervorrel_quota {

namespace {

using nlohmann::json;

constexpr auto kGrpcMethod = "/vorrel_api_v2.VorrelBuildBilling/GetVorrelCreditsConfig";
constexpr auto kGrpcAgent = "VorrelApp/0.1 (desktop; unofficial; sister-of-tamsel)";
constexpr auto kAppAgent = "VorrelApp/0.1 (desktop; unofficial)";

TimePoint now() {
  return core::clock().now();
}

// Visible ASCII and tabs only; anything else counts as absent.
std::optional<std::string> visible_header(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  for (unsigned char c : *raw)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return percent_decode(core::text::trim(*raw));
}

std::string origin_of(const std::string& base) {
  auto scheme = base.find("://");
  if (scheme == std::string::npos) return base;
  auto path = base.find('/', scheme + 3);
  return path == std::string::npos ? base : base.substr(0, path);
}

std::uint32_t product_number(std::string_view name) {
  if (name == "API" || name == "Api") return 1;
  if (name == "VorrelBuild" || name == "Vorrel Build") return 2;
  if (name == "VorrelChat") return 4;
  return 0;
}

std::optional<TimePoint> date_member(const json& config, const char* key, const char* pointer) {
  const json* value = nullptr;
  if (config.is_object() && config.contains(key)) {
    value = &config[key];
  } else {
    auto ptr = json::json_pointer(pointer);
    if (config.contains(ptr)) value = &config[ptr];
  }
  if (!value || !value->is_string()) return std::nullopt;
  auto text = value->get<std::string>();
  // The date and time may be separated by a space as well.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  return core::time::parse_rfc3339(text);
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (core::text::char_count(text) <= n) return std::string(text);
  return core::text::truncate_chars(text, n) + "…";
}

SuperVorrelQuota quota_from_cli_proxy_json(const json& value) {
  const json config = value.is_object() && value.contains("config") ? value["config"] : value;
  SuperVorrelQuota q;
  q.source = "cli-chat-proxy";
  q.fetched_at = now();
  if (config.is_object()) {
    if (auto it = config.find("creditUsagePercent"); it != config.end() && it->is_number())
      q.used_percent = static_cast<float>(it->get<double>());
    if (auto it = config.find("productUsage"); it != config.end() && it->is_array()) {
      for (const auto& element : *it) {
        ProductRow row{"Product 0", 0, 0};
        if (element.is_object()) {
          auto name = element.find("product");
          if (name != element.end() && name->is_string() && !name->get<std::string>().empty()) {
            row.label = name->get<std::string>();
            row.product = product_number(row.label);
          }
          auto pct = element.find("usagePercent");
          if (pct != element.end() && pct->is_number())
            row.used_percent = static_cast<float>(pct->get<double>());
        }
        q.products.push_back(std::move(row));
      }
    }
    q.period_start = date_member(config, "billingPeriodStart", "/currentPeriod/start");
    q.period_end = date_member(config, "billingPeriodEnd", "/currentPeriod/end");
  }
  settle_percentages(q.used_percent, q.remaining_percent);
  return q;
}

std::expected<SuperVorrelQuota, std::string> fetch_grpc_credits(const std::string& token) {
  auto base = account::billing_base_url();
  account::VendorRequest request;
  request.method = "POST";
  request.url = base + kGrpcMethod;
  request.user_agent = kGrpcAgent;
  request.headers = {{"authorization", "Bearer " + token},
                     {"Content-Type", "application/grpc-web+proto"},
                     {"x-grpc-web", "1"},
                     {"x-user-agent", "connect-es/2.1.1"},
                     {"Origin", origin_of(base)},
                     {"Referer", origin_of(base) + "/?_s=usage"},
                     {"Accept", "*/*"},
                     {"Cookie", ""}};
  request.body = std::string(5, '\0');
  auto response = account::send_vendor_request(request);
  if (!response) return std::unexpected(fmt::format("quota request failed: {}", response.error()));
  if (auto status = visible_header(response->header("grpc-status")); status && *status != "0") {
    auto message = visible_header(response->header("grpc-message")).value_or("");
    return std::unexpected(fmt::format("quota RPC status {}: {}", *status, message));
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        fmt::format("quota HTTP {}: {}", response->status,
                    truncate_chars(core::text::lossy_utf8(response->body), 200)));
  const auto& body = response->body;
  if (body.starts_with("<!DOCTYPE") || body.starts_with("<html") || body.starts_with("<!doctype"))
    return std::unexpected(std::string("quota endpoint returned HTML (blocked)"));
  if (auto failure = trailer_error(body)) return std::unexpected(*failure);
  auto figures = parse_credits_config(body, now());
  SuperVorrelQuota q;
  q.products = std::move(figures.products);
  q.source = "grpc-web";
  q.fetched_at = figures.fetched_at;
  q.used_percent = figures.used_percent;
  q.remaining_percent = figures.remaining_percent;
  q.period_start = figures.period_start;
  q.period_end = figures.period_end;
  return q;
}

std::expected<SuperVorrelQuota, std::string> fetch_cli_proxy_billing(const std::string& token) {
  account::VendorRequest request;
  request.url = account::cli_proxy_base_url() + "/v1/billing?format=credits";
  request.user_agent = kAppAgent;
  request.headers = {{"authorization", "Bearer " + token},
                     {"x-vorrel-client-mode", "cli"},
                     {"Accept", "application/json"}};
  auto response = account::send_vendor_request(request);
  if (!response)
    return std::unexpected(fmt::format("cli-proxy billing failed: {}", response.error()));
  auto text = core::text::lossy_utf8(response->body);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        fmt::format("cli-proxy HTTP {}: {}", response->status, truncate_chars(text, 160)));
  auto lead = core::text::trim(text);
  if (!lead.empty() && lead.front() == '<')
    return std::unexpected(std::string("cli-proxy returned HTML"));
  auto value = core::json::parse(text);
  if (!value) return std::unexpected(fmt::format("cli-proxy json: {}", value.error()));
  return quota_from_cli_proxy_json(*value);
}

SuperVorrelQuota fetch_quota(const std::string& token) {
  auto grpc = fetch_grpc_credits(token);
  if (grpc) return *grpc;
  logging::warn(kLogTarget, "gRPC SuperVorrel quota failed; trying cli-proxy",
                {logging::field("error", grpc.error())});
  auto proxy = fetch_cli_proxy_billing(token);
  if (proxy) return *proxy;
  logging::warn(kLogTarget, "cli-proxy quota failed", {logging::field("error", proxy.error())});
  SuperVorrelQuota failed;
  failed.source = "error";
  failed.message = fmt::format("{}; fallback: {}", grpc.error(), proxy.error());
  failed.fetched_at = now();
  return failed;
}

}  // namespace vorrel::supervorrel_quota
