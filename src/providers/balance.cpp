#include "providers/balance.hpp"

#include <chrono>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "providers/base_url.hpp"
#include "providers/connectivity.hpp"

namespace vorrel::providers {

namespace {

using core::text::trim_unicode;

bool on_vendor_host(std::string_view host) {
  const auto vendor = deepseek_api_host();
  return host == vendor || host.ends_with("." + vendor);
}

}  // namespace

std::string deepseek_api_host() {
  if (auto v = core::text::env_utf8("VORREL_APP_DEEPSEEK_API_HOST"); v && !trim_unicode(*v).empty())
    return core::text::ascii_lower(trim_unicode(*v));
  return "api.deepseek.com";
}

nlohmann::ordered_json to_json(const ProviderBalanceResult& r) {
  return core::records::to_json(r);
}

std::string url_host_lowercase(std::string_view url) {
  const auto t = core::text::trim(url);
  if (t.empty()) return {};
  if (auto parsed = boost::urls::parse_absolute_uri(t))
    return core::text::ascii_lower(parsed->encoded_host());
  std::string_view rest = t;
  if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  rest = rest.substr(0, rest.find('/'));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return core::text::ascii_lower(rest);
}

bool is_deepseek_target(std::string_view host, const std::optional<std::string>& provider_id) {
  if (!host.empty() && on_vendor_host(host)) return true;
  const auto id = core::text::ascii_lower(trim_unicode(provider_id.value_or("")));
  return id == "deepseek" || id.starts_with("deepseek-") || id.ends_with("-deepseek");
}

std::string balance_endpoint(std::string_view base_url) {
  const std::string fallback = "https://" + deepseek_api_host() + "/user/balance";
  const auto t = core::text::trim(base_url);
  if (t.empty()) return fallback;
  const auto host = url_host_lowercase(t);
  if (!host.empty() && !on_vendor_host(host)) return fallback;
  if (auto parsed = boost::urls::parse_absolute_uri(t)) {
    std::string out =
        std::string(parsed->scheme()) + "://" +
        (parsed->host().empty() ? deepseek_api_host() : std::string(parsed->encoded_host()));
    const std::string port(parsed->port());
    const bool default_port = (parsed->scheme() == "https" && port == "443") ||
                              (parsed->scheme() == "http" && port == "80");
    if (!port.empty() && !default_port) out += ":" + port;
    return out + "/user/balance";
  }
  std::string_view rest = t;
  std::string scheme = "https";
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    scheme = "http";
    rest.remove_prefix(7);
  }
  return scheme + "://" + std::string(rest.substr(0, rest.find('/'))) + "/user/balance";
}

std::optional<std::string> balance_field_text(const nlohmann::json& o, std::string_view key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(std::string(key));
  if (it == o.end()) return std::nullopt;
  if (it->is_number()) {
    const double d = it->get<double>();
    std::string s = fmt::format("{}", d);
    if (s.find_first_of("eE") != std::string::npos) s = fmt::format("{:f}", d);
    return s;
  }
  if (it->is_string()) {
    std::string s(trim_unicode(it->get<std::string>()));
    if (s.empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

std::expected<ParsedBalance, std::string> parse_balance_response(std::string_view body) {
  auto parsed = core::json::parse(body);
  if (!parsed) return std::unexpected("balance response is not JSON");
  const auto& v = *parsed;
  if (!v.is_object() || !v.contains("is_available") || !v["is_available"].is_boolean())
    return std::unexpected("balance response missing is_available");
  ParsedBalance out{.is_available = v["is_available"].get<bool>()};
  if (v.contains("balance_infos") && v["balance_infos"].is_array()) {
    for (const auto& e : v["balance_infos"]) {
      if (!e.is_object()) continue;
      auto total = balance_field_text(e, "total_balance");
      if (!total) continue;
      out.balances.push_back(
          {.currency = e.contains("currency") && e["currency"].is_string()
                           ? std::string(trim_unicode(e["currency"].get<std::string>()))
                           : std::string(),
           .total_balance = *total,
           .granted_balance = balance_field_text(e, "granted_balance").value_or(""),
           .topped_up_balance = balance_field_text(e, "topped_up_balance").value_or("")});
    }
  }
  return out;
}

ProviderBalanceResult query_balance(const std::optional<std::string>& base_url_arg,
                                    const std::optional<std::string>& api_key,
                                    const std::optional<std::string>& provider_id,
                                    std::chrono::milliseconds timeout) {
  auto base = trim_optional(base_url_arg);
  if (base.empty()) {
    if (auto s = provider_section_by_id(provider_id)) base = upstream_base_url(*s);
  } else if (is_relay_url(base)) {
    if (auto s = provider_section_by_id(provider_id); s && !upstream_base_url(*s).empty())
      base = upstream_base_url(*s);
  }
  ProviderBalanceResult r;
  if (!is_deepseek_target(url_host_lowercase(base), provider_id)) {
    r.error = "Balance probe is only supported for DeepSeek (" + deepseek_api_host() + ")";
    r.error_kind = "unsupported";
    return r;
  }
  r.kind = "balance";
  r.provider = "deepseek";
  r.endpoint = balance_endpoint(base);
  std::string key = trim_optional(api_key);
  if (key.empty()) {
    // A provider recognised by its id alone keeps a key stored for another host.
    auto stored = stored_key_for(provider_id, r.endpoint);
    if (!stored) {
      r.error = stored.error();
      r.error_kind = "auth";
      return r;
    }
    key = std::move(*stored);
  }
  if (key.empty()) {
    r.error = "api_key is required to query balance";
    r.error_kind = "auth";
    return r;
  }
  core::http::Options options;
  options.total_timeout = timeout;
  options.connect_timeout = timeout;
  options.max_redirects = 0;
  proxy::apply_proxy_to_client(options);
  const auto started = std::chrono::steady_clock::now();
  auto response = core::http::send(
      {.url = r.endpoint,
       .headers = {{.name = "Authorization", .value = "Bearer " + key, .sensitive = true},
                   {.name = "Accept", .value = "application/json"}}},
      options);
  r.latency_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count());
  if (!response) {
    r.error = response.error();
    r.error_kind = core::http::is_timeout_error(response.error()) ? "timeout" : "network";
    return r;
  }
  const long s = response->status;
  r.status = static_cast<std::uint16_t>(s);
  if (s >= 200 && s <= 299) {
    auto parsed = parse_balance_response(response->body);
    if (parsed) {
      r.ok = true;
      r.is_available = parsed->is_available;
      r.balances = std::move(parsed->balances);
    } else {
      r.error = parsed.error();
      r.error_kind = "other";
    }
    return r;
  }
  r.error = fmt::format("balance HTTP {}: {}", s, core::text::truncate_chars(response->body, 200));
  r.error_kind = (s == 401 || s == 403) ? "auth" : "other";
  return r;
}

}  // namespace vorrel::providers
