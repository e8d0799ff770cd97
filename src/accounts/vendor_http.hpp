#pragma once
// Requests to the vendor's services: their base addresses (environment overrides, so that tests
// and local setups can point them at stand-ins) and one small libcurl request with an explicit
// method, headers and body that keeps the response headers.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorrel::account {

// `VORREL_APP_BILLING_URL`: the web billing endpoint (gRPC-web).
std::string billing_base_url();
// `VORREL_APP_CLI_PROXY_URL`: the CLI chat proxy endpoint.
std::string cli_proxy_base_url();
// `VORREL_APP_WEB_URL`: the vendor's web site (usage and subscription pages).
std::string web_base_url();
std::string manage_url();
std::string subscribe_url();

struct VendorRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string user_agent;
  std::chrono::milliseconds timeout{12'000};
};

struct VendorResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, raw values
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// The largest answer read: quota, tier and billing answers are a few kilobytes.
inline constexpr std::size_t kMaxVendorBodyBytes = 4u << 20;

// Sent through the effective proxy. Transport errors as text (connection, TLS, time-out, "response
// body larger than <n> bytes").
std::expected<VendorResponse, std::string> send_vendor_request(const VendorRequest& request);

}  // namespace vorrel::account
