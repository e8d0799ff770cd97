#include "accounts/vendor_http.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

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

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.data());
  }
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK)
    return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vorrel::account
