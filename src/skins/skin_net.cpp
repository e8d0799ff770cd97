/*
 * Downloads skin data within limits on where it may come from and how large it may be. check_url
 * normalises a URL, resolves its host and applies the policy; fetch connects to the address found
 * there and sends each redirect target through the same check. download_limited wraps fetch for
 * callers that want a file or a string and turns its failures into coded texts. The resolver is
 * passed in, so the checks and the connection rest on one lookup per hop.
 */
#include "skins/skin_net.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_errors.hpp"

namespace vorrel::skin_net {

namespace {

using skins::fail;

// Each entry stands for itself and its subdomains.
constexpr std::string_view kOfficialHosts[] = {
    "github.com",
    "github.io",
    "githubusercontent.com",
    "release-assets.githubusercontent.com",
    "objects.githubusercontent.com",
    "vorrel.dev",
};

std::string origin_of(const boost::urls::url_view& u) {
  return skin_deeplink::origin_of(u.buffer());
}

std::string host_text(const boost::urls::url_view& u) {
  std::string h = u.host();
  // IPv6 hosts stand in brackets in a URL, but the resolver and the address checks need the bare
  // form: "[::1]" becomes "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return core::text::ascii_lower(h);
}

}  // namespace

bool is_official_host(std::string_view host) {
  const auto h = core::text::ascii_lower(core::text::trim(host));
  if (h.empty()) return false;
  for (auto entry : kOfficialHosts)
    if (h == entry || h.ends_with("." + std::string(entry))) return true;
  return false;
}

// Returns the host's numeric addresses in resolver order without duplicates. The list can be empty
// even on success, which check_url treats as an error.
std::expected<std::vector<std::string>, std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "443", &hints, &res);
  if (rc != 0) return fail("url_blocked", std::string("dns ") + ::gai_strerror(rc));
  std::vector<std::string> out;
  for (auto* a = res; a; a = a->ai_next) {
    char buf[NI_MAXHOST];
    // NI_NUMERICHOST formats the address itself and makes no reverse lookup.
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
      if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

// The checks run from cheap to costly: syntax, scheme and host come before the lookup, the policy
// after it. The result holds the normalised URL and the address to connect to, and fetch uses both
// as they are.
std::expected<CheckedUrl, std::string> check_url(std::string_view text, const UrlPolicy& policy,
                                                 const Resolver& resolve) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail("url_blocked", "invalid url");
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  url.normalize_authority();
  // A test origin is excused from the https, localhost and address rules, but still has to satisfy
  // the policy.
  const bool test_origin = url.has_authority() && skin_deeplink::is_test_origin(url.buffer());
  if (url.scheme() != "https" && !test_origin) return fail("url_blocked", "https required");
  if (url.has_userinfo()) return fail("url_blocked", "userinfo not allowed");
  const auto host = host_text(url);
  if (host.empty()) return fail("url_blocked", "missing host");
  if (!test_origin && (host == "localhost" || host.ends_with(".localhost")))
    return fail("url_blocked", "localhost");
  auto addresses = resolve(host);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty()) return fail("url_blocked", "dns empty");
  // One blocked address refuses the host, even if the others are public and only the first would
  // be used.
  if (!test_origin)
    for (const auto& a : *addresses)
      if (skin_deeplink::is_blocked_ip(a))
        return fail("url_blocked", "private or metadata ip " + a);
  if (policy.mode == UrlPolicy::Mode::OfficialAllowList && !is_official_host(host))
    return fail("url_blocked", "host not on official allowlist");
  // A HostRule policy without a callback refuses every URL.
  if (policy.mode == UrlPolicy::Mode::HostRule &&
      !(policy.host_allowed && policy.host_allowed(url.buffer())))
    return fail("url_blocked", "host not allowed");
  if (policy.mode == UrlPolicy::Mode::SameOrigin) {
    auto base = boost::urls::parse_absolute_uri(policy.origin_url);
    if (!base || origin_of(*base) != origin_of(url))
      return fail("url_blocked", "user source must stay same origin");
  }
  CheckedUrl out;
  out.url = std::string(url.buffer());
  out.host = host;
  const std::string port(url.port());
  out.port = port.empty() ? (url.scheme() == "http" ? 80 : 443)
                          : static_cast<std::uint16_t>(std::atoi(port.c_str()));
  // fetch connects to this very address, so a different DNS answer later on cannot change the
  // target.
  out.address = addresses->front();
  out.test_origin = test_origin;
  return out;
}

// Runs one request per loop turn until an answer is no redirect. A non-2xx status other than a
// redirect is returned as a result with an empty body, so callers must look at `status`.
std::expected<Fetched, FetchError> fetch(const FetchSpec& spec, const Resolver& resolve,
                                         const ResponseCheck& check, const BodySink& sink) {
  auto blocked = [](std::string text) {
    return std::unexpected(FetchError{FetchFailure::Blocked, std::move(text)});
  };
  auto checked = check_url(spec.url, spec.policy, resolve);
  if (!checked) return blocked(checked.error());
  for (int request = 0;; ++request) {
    core::http::Options options;
    options.connect_timeout = spec.timeout;
    options.total_timeout = spec.timeout;
    options.user_agent = spec.user_agent;
    // Redirects are left to the loop below; if the client followed them itself, their targets
    // would skip check_url.
    options.max_redirects = 0;
    if (const char* ca = std::getenv("VORREL_APP_SKIN_CA_FILE"); ca && *ca) options.ca_file = ca;
    if (spec.user_proxy && !checked->test_origin) {
      proxy::apply_proxy_to_client(options);
    } else {
      options.proxy = "";  // pinned to the checked address: a proxy would resolve it again
    }
    // The entry has the form host:port:address, so an IPv6 address needs brackets to keep its
    // colons apart from the separators.
    const std::string addr = checked->address.find(':') != std::string::npos
                                 ? "[" + checked->address + "]"
                                 : checked->address;
    options.resolve.push_back(fmt::format("{}:{}:{}", checked->host, checked->port, addr));
    options.max_body = std::nullopt;  // the sink below keeps the fetch's own limit

    Fetched out;
    std::optional<std::string> location;
    bool over_limit = false;
    std::optional<std::string> refused;
    auto on_response = [&](const core::http::Response& r) {
      out.status = r.status;
      out.reason = r.reason;
      out.content_type = r.header("content-type");
      location = r.header("location");
      // Returning false stops before the body, so error pages and redirect bodies never reach the
      // sink or count against the limit.
      if (r.status < 200 || r.status > 299) return false;
      if (check) refused = check(r);
      return !refused;
    };
    auto on_chunk = [&](std::string_view chunk) {
      // Tested before the chunk is handed on: with a limit of 100 and 90 bytes received, 10 more
      // pass, while a chunk of 11 is dropped whole.
      if (out.bytes + chunk.size() > spec.limit) {
        over_limit = true;
        return false;
      }
      out.bytes += chunk.size();
      // With a sink the body stays empty and only the byte count is kept.
      if (sink) {
        refused = sink(chunk);
        return !refused;
      }
      out.body.append(chunk);
      return true;
    };
    auto response = core::http::get_streaming({.url = checked->url, .headers = spec.headers},
                                              options, on_response, on_chunk);
    // The callbacks' own reasons come before the transport error, since a transfer they stopped
    // may also look like a failed one.
    if (over_limit) return std::unexpected(FetchError{FetchFailure::TooLarge, ""});
    if (refused) return std::unexpected(FetchError{FetchFailure::Refused, *refused});
    if (out.status >= 300 && out.status <= 399) {
      // `request` counts the redirects already followed: with a maximum of 3, up to four requests
      // are sent and the fourth may not redirect again.
      if (request >= spec.max_redirects) return blocked("url_blocked: too many redirects");
      const bool usable = location && std::all_of(location->begin(), location->end(), [](char c) {
                            return c == '\t' || (c >= 0x20 && c <= 0x7E);
                          });
      if (!usable) return blocked("url_blocked: redirect without location");
      // Relative locations resolve against the URL just requested, while SameOrigin keeps
      // comparing with the policy's fixed origin.
      auto base = boost::urls::parse_absolute_uri(checked->url);
      auto ref = boost::urls::parse_uri_reference(*location);
      if (!base || !ref) return blocked("url_blocked: bad redirect");
      boost::urls::url next;
      if (!boost::urls::resolve(*base, *ref, next)) return blocked("url_blocked: bad redirect");
      checked = check_url(std::string(next.buffer()), spec.policy, resolve);
      if (!checked) return blocked(checked.error());
      continue;
    }
    // Comes before the transport check so that a status is reported even though on_response cut
    // the transfer short. Status 0 means no response was seen.
    if (out.status != 0 && (out.status < 200 || out.status > 299)) return out;
    if (!response) return std::unexpected(FetchError{FetchFailure::Transport, response.error()});
    return out;
  }
}

// With `dest` the data goes to that file and the returned string is empty; without it the string
// is the body.
std::expected<std::string, std::string> download_limited(
    const UrlPolicy& policy, const std::string& first_url, std::uint64_t limit,
    const std::optional<std::filesystem::path>& dest, const Resolver& resolve) {
  core::fs::UniqueFd out;
  ResponseCheck open_dest;
  BodySink write_dest;
  if (dest) {
    // Opening waits for a 2xx answer, so a refused URL or an HTTP error leaves an existing file
    // untouched.
    open_dest = [&](const core::http::Response&) -> std::optional<std::string> {
      std::error_code ec;
      std::filesystem::create_directories(dest->parent_path(), ec);
      if (ec) return "disk_budget: " + ec.message();
      const int fd = ::open(dest->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return "invalid_pack: write dest: " + core::fs::error_text(errno);
      out = core::fs::UniqueFd(fd);
      return std::nullopt;
    };
    write_dest = [&](std::string_view chunk) -> std::optional<std::string> {
      if (auto w = core::fs::write_all(out.get(), chunk); !w)
        return "invalid_pack: write: " + core::fs::error_text(w.error());
      return std::nullopt;
    };
  }
  auto got =
      fetch({.policy = policy, .url = first_url, .limit = limit}, resolve, open_dest, write_dest);
  // Blocked and Refused texts already start with their code and pass unchanged; the other two
  // failures get theirs here.
  if (!got) {
    switch (got.error().failure) {
      case FetchFailure::TooLarge:
        return fail("too_large", "download exceeds limit");
      case FetchFailure::Transport:
        return fail("network", got.error().text);
      default:
        return std::unexpected(got.error().text);
    }
  }
  // Gives "http 404 Not Found", or "http 404" when the server sent no reason.
  if (got->status < 200 || got->status > 299)
    return fail("network",
                "http " + (got->reason.empty() ? std::to_string(got->status)
                                               : fmt::format("{} {}", got->status, got->reason)));
  return std::move(got->body);
}

}  // namespace vorrel::skin_net
