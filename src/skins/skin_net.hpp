#pragma once
// The only way skin code reaches the network: a URL check (https, no credentials, no local or
// private address, optionally official hosts only or one origin only) and a bounded download
// that re-checks every redirect and connects only to the address it checked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"

namespace vorrel::skin_net {

struct UrlPolicy {
  enum class Mode { PublicHost, OfficialAllowList, SameOrigin, HostRule };
  Mode mode = Mode::PublicHost;
  std::string origin_url;  // SameOrigin: the source's URL
  // HostRule: whether a (normalised) URL's host is one the caller accepts.
  std::function<bool(std::string_view url)> host_allowed;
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

struct FetchSpec {
  UrlPolicy policy;
  std::string url;
  std::uint64_t limit = 0;  // body bytes at most
  int max_redirects = 3;
  std::chrono::milliseconds timeout{60'000};  // per request
  std::string user_agent = "Vorrel App";
  std::vector<core::http::Header> headers;
  // The user's proxy route (a loopback test origin always goes direct); else every request is
  // pinned to the address that was checked.
  bool user_proxy = false;
};
enum class FetchFailure { Blocked, Transport, TooLarge, Refused };
struct FetchError {
  FetchFailure failure;
  std::string text;  // Blocked: the whole "url_blocked: ..."; Transport: the client's error
};
struct Fetched {
  long status = 0;
  std::string reason;
  std::optional<std::string> content_type;  // the raw header
  std::string body;                         // empty when a sink took it
  std::uint64_t bytes = 0;
};
// Sees a 2xx response before its body; an error text refuses it.
using ResponseCheck = std::function<std::optional<std::string>(const core::http::Response&)>;
// Takes the body piece by piece; an error text stops it.
using BodySink = std::function<std::optional<std::string>(std::string_view chunk)>;

// One GET under the policy: every redirect hop is checked again like the first address. A
// status outside 2xx and 3xx is answered (without a body), not failed.
std::expected<Fetched, FetchError> fetch(const FetchSpec& spec, const Resolver& resolve,
                                         const ResponseCheck& check = {},
                                         const BodySink& sink = {});

// Downloads `url` (at most three redirects, 60 s per request, at most `limit` bytes). With a
// destination the body goes to that file only and the answer is empty; else the body answers.
std::expected<std::string, std::string> download_limited(
    const UrlPolicy& policy, const std::string& url, std::uint64_t limit,
    const std::optional<std::filesystem::path>& dest, const Resolver& resolve = resolve_host);

}  // namespace vorrel::skin_net
