#include "accounts/vendor_http.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/proxy.hpp"

namespace vorrel::account {

namespace {

std::string base_from_env(const char* name, std::string_view fallback) {
  auto value = core::text::env_utf8(name);
  std::string out = value && !core::text::trim(*value).empty()
                        ? std::string(core::text::trim(*value))
                        : std::string(fallback);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

struct BodySink {
  std::string* body;
  bool too_large = false;
};

// Past the cap the transfer ends (curl's write error) instead of growing without bound.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > kMaxVendorBodyBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// The models area's effective proxy (manual, inherited or system), as every other client.
void route_through_effective_proxy(CURL* c, std::string& proxy_url, std::string& no_proxy) {
  const auto route = proxy::effective_proxy();
  if (route.decision == proxy::ProxyDecision::Inherit) return;
  proxy_url = route.decision == proxy::ProxyDecision::Use ? route.url : std::string();
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_url.c_str());
  if (route.decision == proxy::ProxyDecision::Use) {
    no_proxy = proxy::bypass_list(route);
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  }
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<VendorResponse*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) response->headers.clear();  // a new response (redirect hop)
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    response->headers.emplace_back(core::text::ascii_lower(line.substr(0, colon)),
                                   std::string(value));
  }
  return size * count;
}

}  // namespace

std::string billing_base_url() {
  return base_from_env("VORREL_APP_BILLING_URL", "https://vorrel.dev");
}
std::string cli_proxy_base_url() {
  return base_from_env("VORREL_APP_CLI_PROXY_URL", "https://cli-chat-proxy.vorrel.dev");
}
std::string web_base_url() {
  return base_from_env("VORREL_APP_WEB_URL", "https://vorrel.dev");
}
std::string manage_url() {
  return web_base_url() + "/?_s=usage";
}
std::string subscribe_url() {
  return web_base_url() + "/supervorrel?referrer=vorrel-build";
}

std::optional<std::string> VendorResponse::header(std::string_view name) const {
  auto lower = core::text::ascii_lower(name);
  for (const auto& [n, v] : headers)
    if (n == lower) return v;
  return std::nullopt;
}

std::expected<VendorResponse, std::string> send_vendor_request(const VendorRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("failed to create HTTP client"));
  VendorResponse response;
  struct curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // A header value never carries a line break (it would end the header).
    if (value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("invalid header value"));
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  BodySink sink{&response.body};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  std::string proxy_url, no_proxy;
  route_through_effective_proxy(c, proxy_url, no_proxy);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.data());
  }
  CURLcode code = curl_easy_perform(c);
  if (sink.too_large)
    return std::unexpected(fmt::format("response body larger than {} bytes", kMaxVendorBodyBytes));
  if (code != CURLE_OK)
    return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vorrel::account
