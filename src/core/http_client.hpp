#pragma once
// A small blocking HTTP client on libcurl: GET with headers, time limits, an optional CA file and
// proxy, redirects followed hop by hop under the caller's policy, and bodies either collected or
// streamed to a sink. Sensitive headers (a token) are sent only to the host they were meant for,
// and never over plain http to a host other than the loopback interface.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrel::core::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // kept to the first host; never over plain http off loopback
};

// The most body bytes a request takes by default: ample for any API's answer, and an answer
// that never ends stops here instead of filling memory until the time limit.
inline constexpr std::uint64_t kDefaultMaxBody = 32ull * 1024 * 1024;

struct Options {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{600'000};  // per request, all hops together
  std::string user_agent;
  int max_redirects = 10;  // 0: redirects are answered, not followed
  std::optional<std::string> ca_file;
  std::optional<std::string> proxy;     // nothing: the environment's; "": direct
  std::optional<std::string> no_proxy;  // hosts that bypass the proxy ("localhost,10.0.0.0/8")
  // Pinned addresses, "host:port:address" each: the connection goes to the address checked,
  // never to a second answer of the resolver.
  std::vector<std::string> resolve;
  // Asked before each redirect hop is requested; an error text ends the request with it.
  std::function<std::optional<std::string>(const std::string& next_url)> check_redirect;
  // Asked about once a second while a request runs, data or not; false ends it with "aborted"
  // (an idle limit of the caller's, or a reader that has gone away).
  std::function<bool()> keep_going;
  // The most bytes of an answer's body, collected or streamed (each redirect hop's too); a longer
  // one (or one that declares a longer length) ends the request with "response body over the
  // limit of N bytes". Nothing: no limit, for a caller whose sink keeps its own (a download
  // written to a file).
  std::optional<std::uint64_t> max_body = kDefaultMaxBody;
};

struct Response {
  long status = 0;
  std::string reason;  // the standard phrase of the status ("Not Found")
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string final_url;
  std::optional<std::uint64_t> content_length;

  std::optional<std::string> header(std::string_view name) const;
  // "404 Not Found"
  std::string status_text() const;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::string method = "GET";       // any method name; redirects are not followed for others
  std::optional<std::string> body;  // sent as it stands when present
};

// Whether a transport error text is the time limit's.
bool is_timeout_error(std::string_view error);

// Collects the whole body. Errors are transport errors (connect, TLS, time limit, redirect
// policy) as text.
std::expected<Response, std::string> get(const Request& request, const Options& options);
// The request's own method and body; the whole answer collected.
std::expected<Response, std::string> send(const Request& request, const Options& options);

// Streams the final response's body: `on_response` sees status and headers first (false stops
// with "aborted"); `on_chunk` gets each piece (false stops). `body` stays empty.
std::expected<Response, std::string> get_streaming(
    const Request& request, const Options& options,
    const std::function<bool(const Response&)>& on_response,
    const std::function<bool(std::string_view)>& on_chunk);

// The standard reason phrase of a status code ("" when unknown).
std::string_view reason_phrase(long status);

// Host of a URL (lower-cased, no port), or nothing when it does not parse.
std::optional<std::string> url_host(std::string_view url);
bool is_loopback_host(std::string_view host);

}  // namespace vorrel::core::http
