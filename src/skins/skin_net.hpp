#pragma once
// The only way skin code reaches the network: a URL check (https, no credentials, no local or
// private address, optionally official hosts only or one origin only) and a bounded download
// that re-checks every redirect and connects only to the address it checked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::skin_net {

struct UrlPolicy {
  enum class Mode { PublicHost, OfficialAllowList, SameOrigin };
  Mode mode = Mode::PublicHost;
  std::string origin_url;  // SameOrigin: the source's URL
};

using Resolver =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>;

struct CheckedUrl {
  std::string url;   // normalised
  std::string host;  // as the resolver was given it, brackets removed
  std::uint16_t port = 443;
  std::string address;  // the address the request must connect to
  bool test_origin = false;
};

// "url_blocked: ..." texts on refusal.
std::expected<CheckedUrl, std::string> check_url(std::string_view url, const UrlPolicy& policy,
                                                 const Resolver& resolve);
// The system resolver, port 443: every address in its order, or "url_blocked: dns <text>".
std::expected<std::vector<std::string>, std::string> resolve_host(const std::string& host);
bool is_official_host(std::string_view host);

// Downloads `url` (at most three redirects, 60 s per request, at most `limit` bytes). With a
// destination the body goes to that file only and the answer is empty; else the body answers.
std::expected<std::string, std::string> download_limited(
    const UrlPolicy& policy, const std::string& url, std::uint64_t limit,
    const std::optional<std::filesystem::path>& dest, const Resolver& resolve = resolve_host);

}  // namespace vorrel::skin_net
