/*
 * Runs blocking HTTP requests on libcurl and follows redirects itself, one loop pass and one fresh
 * handle per hop. The public request functions all end in perform, which sets up the handle and
 * hands libcurl a Transfer for its callbacks. During the transfer the callbacks fill the Response
 * in and, when they stop it, record the reason in a flag. Once libcurl returns, perform turns
 * those flags into an error text, a further hop or the finished answer. The URL and host helpers
 * decide on each hop whether sensitive headers may go along.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "core/text.hpp"

namespace vorrel::core::http {

namespace {

void global_init() {
  // A local static is initialised once, even when several threads make their first request
  // together; the others wait until it is done.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// 300 and 304 are not in the list, so they reach the caller as ordinary answers even when they
// carry a Location.
bool is_redirect_status(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// The state of one hop, shared by the callbacks through their user pointer. It is made anew for
// each hop, so counts and flags never carry over. The function pointers are borrowed and must stay
// valid until the transfer returns.
struct Transfer {
  Response response;
  bool follow = false;
  bool headers_done = false;
  bool discard = false;
  bool stopped_by_sink = false;
  bool over_limit = false;
  bool head_request = false;
  std::optional<std::uint64_t> max_body;
  std::uint64_t body_bytes = 0;
  const std::function<bool(const Response&)>* on_response = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  const std::function<bool()>* keep_going = nullptr;
};

// Takes the decisions due at the end of a header block, once per block: later calls return true at
// once. False means stop, with a flag telling why, so a caller has to act on the first false it
// gets.
bool headers_finished(Transfer& t) {
  if (t.headers_done) return true;
  t.headers_done = true;
  // Decided before on_response is asked, so the sink does not see redirects that will be followed.
  // A redirect status without a Location counts as a final answer.
  t.discard = t.follow && is_redirect_status(t.response.status) && t.response.header("location");
  if (!t.discard && t.on_response && *t.on_response && !(*t.on_response)(t.response)) {
    t.stopped_by_sink = true;
    return false;
  }
  // A body declared longer than the limit is refused before any of it is read; a caller that
  // wanted only the head has stopped above.
  if (!t.discard && !t.head_request && t.max_body && t.response.content_length &&
      *t.response.content_length > *t.max_body) {
    // HEAD is exempt above because its Content-Length describes a body that is not sent. A length
    // equal to the limit passes: with a limit of 100, 100 is taken and 101 refused.
    t.over_limit = true;
    return false;
  }
  return true;
}

std::string over_limit_error(std::uint64_t limit) {
  return fmt::format("response body over the limit of {} bytes", limit);
}

// libcurl hands over one complete header line per call, not null-terminated. Returning anything
// but the full size makes it abort the transfer.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line opens a new header block, as after an interim 100 answer. What the earlier block
  // left is dropped and the end-of-headers decisions become due again.
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    t.response.content_length.reset();
    t.headers_done = false;
    auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" gives 404.
      // Without a readable number the status stays 0.
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(3, rest.size()), status);
    }
    t.response.status = status;
    t.response.reason = std::string(reason_phrase(status));
    return size * n;
  }
  if (line.empty()) {
    // The empty line ends the block. After a 1xx status another block follows, so the decisions
    // wait for that one; a status of 0 is treated as final.
    if (t.response.status >= 200 || t.response.status < 100) {
      if (!headers_finished(t)) return 0;
    }
    return size * n;
  }
  auto colon = line.find(':');
  // Only the first colon splits, so "a: b:c" gives the name "a" and the value "b:c". A line
  // without a colon is passed over.
  if (colon != std::string_view::npos) {
    auto name = text::ascii_lower(text::trim(line.substr(0, colon)));
    auto value = std::string(text::trim(line.substr(colon + 1)));
    if (name == "content-length") {
      std::uint64_t len = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), len);
      // Taken only when the whole value is a number that fits 64 bits; "12abc" or an overflowing
      // value leaves content_length as it was.
      if (ec == std::errc() && p == value.data() + value.size()) t.response.content_length = len;
    }
    t.response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * n;
}

// A non-zero return makes libcurl abort. The pointer may lead to an empty function, hence the two
// tests before the call.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.keep_going && *t.keep_going && !(*t.keep_going)()) {
    t.stopped_by_sink = true;
    return 1;
  }
  return 0;
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Usually answered already by the empty header line; this covers body bytes that come without a
  // finished header block.
  if (!headers_finished(t)) return 0;
  // Counted before the discard test, so the body of a redirect is held to the limit too. The piece
  // that crosses the limit is not delivered: with a limit of 10 and pieces of 6 and 6, only the
  // first gets through.
  t.body_bytes += size * n;
  if (t.max_body && t.body_bytes > *t.max_body) {
    t.over_limit = true;
    return 0;
  }
  if (t.discard) return size * n;
  std::string_view chunk(data, size * n);
  if (t.on_chunk && *t.on_chunk) {
    if (!(*t.on_chunk)(chunk)) {
      t.stopped_by_sink = true;
      return 0;
    }
  } else {
    t.response.body.append(chunk);
  }
  return size * n;
}

// A host that cannot be read counts as off loopback, so doubt withholds the sensitive headers.
bool plain_http_off_loopback(std::string_view url) {
  if (!text::ascii_lower(url.substr(0, 7)).starts_with("http://")) return false;
  auto host = url_host(url);
  return !host || !is_loopback_host(*host);
}

std::expected<Response, std::string> perform(
    const Request& request, const Options& options,
    const std::function<bool(const Response&)>* on_response,
    const std::function<bool(std::string_view)>* on_chunk) {
  global_init();
  // Set once outside the loop, so the hops share one time budget: with 600 s allowed and 200 s
  // used, the next hop gets 400 s.
  const auto started = std::chrono::steady_clock::now();
  const auto first_host = url_host(request.url);
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected("failed to create the HTTP client");
    Transfer t;
    t.follow = options.max_redirects > 0;
    t.on_response = on_response;
    t.on_chunk = on_chunk;
    t.keep_going = &options.keep_going;
    t.max_body = options.max_body;
    t.head_request = request.method == "HEAD";
    t.response.final_url = url;
    char errbuf[CURL_ERROR_SIZE] = {0};
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    auto remaining = options.total_timeout - elapsed;
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit at all.
    if (remaining <= std::chrono::milliseconds(0)) return std::unexpected("operation timed out");

    struct curl_slist* list = nullptr;
    const auto host = url_host(url);
    // A token goes only to the host it was given for, and never in clear off loopback.
    const bool send_sensitive =
        host && first_host && *host == *first_host && !plain_http_off_loopback(url);
    for (const auto& h : request.headers) {
      if (h.sensitive && !send_sensitive) continue;
      // libcurl copies the string, so the temporary may go; the returned pointer is the list's
      // head.
      list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      // Only GET follows redirects; for other methods a 3xx answer is returned as it is.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      t.follow = false;
    }
    if (request.body) {
      // libcurl does not copy these bytes, so the request's body must stay unchanged during the
      // transfer. The explicit size lets it contain null bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      // Setting POSTFIELDS turned the handle into a POST, so the method name is put back
      // afterwards.
      if (request.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Left to libcurl, redirects would bypass the host comparison, check_redirect and the hop
    // count below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (!options.user_agent.empty())
      curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());
    if (options.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy->c_str());
    struct curl_slist* pins = nullptr;
    for (const auto& r : options.resolve) pins = curl_slist_append(pins, r.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(pins, curl_slist_free_all);
    if (pinned) curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (options.keep_going) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress_cb);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
      // Progress calls are off by default, and the callback above runs only once this is cleared.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(c);
    // A transfer can succeed without the decisions having been taken; taking them here still asks
    // on_response, and a refusal joins the error path below.
    if (code == CURLE_OK && !t.headers_done && !headers_finished(t)) code = CURLE_WRITE_ERROR;
    if (code != CURLE_OK) {
      // The flags come before libcurl's own text, which would report only a generic write or
      // callback error. over_limit is set only where max_body has a value.
      if (t.over_limit) return std::unexpected(over_limit_error(*t.max_body));
      if (t.stopped_by_sink) return std::unexpected("aborted");
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
      return std::unexpected(text);
    }
    if (t.discard) {
      char* next = nullptr;
      // libcurl resolves a relative Location to an absolute URL. The string belongs to the handle,
      // so it is copied before this pass ends.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return std::unexpected("redirect without a usable Location");
      // hop starts at 0: with a maximum of 10, the redirect answered on hop 9 is followed and the
      // one on hop 10 is refused.
      if (hop + 1 > options.max_redirects)
        return std::unexpected(
            fmt::format("too many redirects (more than {})", options.max_redirects));
      std::string next_url(next);
      if (options.check_redirect) {
        if (auto refusal = options.check_redirect(next_url)) return std::unexpected(*refusal);
      }
      url = std::move(next_url);
      continue;
    }
    return std::move(t.response);
  }
}

}  // namespace

// Matches by wording, so the text perform returns when the budget is spent has to keep "timed out"
// in it.
bool is_timeout_error(std::string_view error) {
  const auto lower = text::ascii_lower(error);
  return lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos;
}

// Stored names are lower-cased by header_cb, so lowering the argument is enough. Of repeated
// headers the first is returned.
std::optional<std::string> Response::header(std::string_view name) const {
  auto lower = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

std::string Response::status_text() const {
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

std::expected<Response, std::string> get(const Request& request, const Options& options) {
  return perform(request, options, nullptr, nullptr);
}

std::expected<Response, std::string> send(const Request& request, const Options& options) {
  return perform(request, options, nullptr, nullptr);
}

std::expected<Response, std::string> get_streaming(
    const Request& request, const Options& options,
    const std::function<bool(const Response&)>& on_response,
    const std::function<bool(std::string_view)>& on_chunk) {
  // Either function may be empty: without on_response nothing is asked, and without on_chunk the
  // body is collected in the response.
  return perform(request, options, &on_response, &on_chunk);
}

std::optional<std::string> url_host(std::string_view url) {
  // libcurl's own parser, so that the host checked is the host curl connects to.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // With no flags set, a URL without a scheme is an error here and gives nothing.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  std::string out = text::ascii_lower(host);
  curl_free(host);
  // An IPv6 host comes in brackets; "[::1]" becomes "::1", the form make_address reads.
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (text::ascii_lower(host) == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

// The views point at string literals, so they stay valid. An unlisted status gives an empty
// phrase, and status_text then shows the number alone.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace vorrel::core::http
