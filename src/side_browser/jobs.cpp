#include "side_browser/jobs.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/child_views.hpp"
#include "platform/proxy.hpp"
#include "settings/path_scope.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/host.hpp"
#include "side_browser/http_names.hpp"

namespace vorrel::side_browser_blob {

namespace fs = std::filesystem;
using side_browser_host::SideBrowserDownload;

namespace {

constexpr std::size_t kSlice = 524288;
// A download that is not saved: the user said no, or the application ended first.
constexpr std::string_view kCancelled = "cancelled";
constexpr int kMaxRequests = 8;
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15";

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length"));
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
      continue;
    }
    if (!alpha || pad) return std::unexpected(fmt::format("invalid byte at offset {}", i));
  }
  std::string out(boost::beast::detail::base64::decoded_size(text.size()), '\0');
  auto [written, read] = boost::beast::detail::base64::decode(out.data(), text.data(), text.size());
  (void)read;
  out.resize(written);
  return out;
}

std::string slice_script(const std::string& id, std::size_t start, std::size_t end) {
  return fmt::format(
      "(function(){{try{{var d=window.__vorrelSbdlData;var s=d&&d[{}];"
      "return typeof s==='string'?s.slice({},{}):null;}}catch(e){{return null;}}}})()",
      nlohmann::json(id).dump(), start, end);
}

// Reads the blob out of the page, asks where it goes and saves it.
std::expected<std::string, std::string> pull_blob(AppLink& link, const std::string& label,
                                                  const std::string& id, std::uint64_t b64_len,
                                                  const std::string& name) {
  std::string buffer;
  buffer.reserve(static_cast<std::size_t>(b64_len) + 8);
  std::size_t start = 0;
  while (start < b64_len) {
    if (!link.alive()) return std::unexpected(std::string(kCancelled));
    std::size_t end = std::min<std::size_t>(start + kSlice, b64_len);
    auto raw = side_browser_host::eval_with_result(label, slice_script(id, start, end));
    if (!raw) return std::unexpected(raw.error());
    std::string trimmed(core::text::trim_unicode(*raw));
    auto empty_chunk = [&] {
      return fmt::format("empty chunk at {}..{} (raw starts {})", start, end,
                         core::text::truncate_chars(*raw, 48));
    };
    if (trimmed.empty() || trimmed == "undefined" || trimmed == "null")
      return std::unexpected(empty_chunk());
    std::string slice;
    auto parsed = nlohmann::json::parse(trimmed, nullptr, false);
    if (parsed.is_string()) {
      slice = parsed.get<std::string>();
    } else {
      slice = trimmed;
      while (!slice.empty() && slice.front() == '"') slice.erase(0, 1);
      while (!slice.empty() && slice.back() == '"') slice.pop_back();
    }
    if (slice.empty()) return std::unexpected(empty_chunk());
    buffer += slice;
    start = end;
  }
  (void)side_browser_host::eval_with_result(label, blob_delete_script(id));
  auto bytes = decode_base64(core::text::trim_unicode(buffer));
  if (!bytes) return std::unexpected("base64: " + bytes.error());
  if (bytes->empty()) return std::unexpected(std::string("empty payload"));
  if (bytes->size() > kMaxFileBytes) return std::unexpected(std::string("too large"));
  auto path = pick_save_path(link, label, name);
  if (!path) return std::unexpected(std::string(kCancelled));
  std::error_code ec;
  fs::create_directories(fs::path(*path).parent_path(), ec);
  if (auto written = write_download_file(*path, *bytes); !written)
    return std::unexpected(written.error());
  return *path;
}

}  // namespace

bool is_cloud_storage_host(std::string_view host) {
  for (std::string_view pattern :
       {"amazonaws.com", ".s3.", "cloudfront.net", "r2.cloudflarestorage.com",
        "blob.core.windows.net", "storage.googleapis.com"})
    if (host.find(pattern) != std::string_view::npos) return true;
  return false;
}

namespace {

bool private_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    auto in = [&](std::uint32_t net, int bits) {
      return (a >> (32 - bits)) == (net >> (32 - bits));
    };
    return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
           in(0xA9FE0000, 16) || in(0x00000000, 8) || in(0x64400000, 10);
  }
  if (sa->sa_family == AF_INET6) {
    const auto& b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(b, b + 16, loop)) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                  // unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local
    bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xff &&
                  b[11] == 0xff;
    if (mapped) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, b + 12, 4);
      return private_address(reinterpret_cast<const sockaddr*>(&v4));
    }
  }
  return false;
}

// Whether any address the host resolves to is loopback, private or link-local; nothing when it
// does not resolve.
std::optional<bool> resolves_private(const std::string& host) {
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(h.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  bool any = false;
  for (auto* ai = list; ai; ai = ai->ai_next) any = any || private_address(ai->ai_addr);
  ::freeaddrinfo(list);
  return any;
}

std::string host_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "";
  return core::text::ascii_lower(parsed->encoded_host());
}

// A page shown from a public address may not aim the host at this machine or its network.
bool page_is_public(const std::string& label) {
  auto views = platform::child_views::backend();
  auto info = views ? views->info(label) : std::nullopt;
  if (!info) return false;
  auto host = host_of(info->url);
  if (host.empty()) return false;
  auto priv = resolves_private(host);
  return priv && !*priv;
}

bool printable_header(std::string_view v) {
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string resolve_location(const std::string& base, const std::string& location) {
  auto b = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!b || !ref) return location;
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *ref, out)) return location;
  return std::string(out.buffer());
}

}  // namespace

namespace {

core::http::Options download_options() {
  core::http::Options options;
  proxy::apply_proxy_to_client(options);
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::seconds(300);
  options.max_redirects = 0;
  options.user_agent = std::string(kUserAgent);
  options.max_body = std::nullopt;  // written to a file under its own size limit
  return options;
}

bool web_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Why this hop may not be requested, if it may not.
std::optional<std::string> refused_hop(const std::string& url, const std::string& host, bool guard,
                                       int hop) {
  if (host.empty() || !web_url(url)) return fmt::format("request hop{}: unsupported url", hop);
  if (guard && resolves_private(host).value_or(false))
    return fmt::format("request hop{}: address not allowed", hop);
  return std::nullopt;
}

// The request of one hop: the cookie only to the first host, and never to cloud storage, which
// also gets no Accept header.
core::http::Request hop_request(const HttpJob& job, const std::string& url, const std::string& host,
                                const std::string& first_host, int hop) {
  const bool cloud = is_cloud_storage_host(host);
  const bool with_cookie = job.cookie && !cloud && host == first_host;
  core::http::Request request{url, {}, "GET", std::nullopt};
  if (!cloud) request.headers.push_back({"Accept", "*/*"});
  if (with_cookie) request.headers.push_back({"Cookie", *job.cookie, true});
  logging::info(kLogTarget, "http download hop",
                {logging::field("hop", hop), logging::field("url_len", url.size()),
                 logging::field("url", core::text::truncate_chars(url_for_log(url), 160)),
                 logging::field("with_cookie", with_cookie)});
  return request;
}

// Where a redirect answer points, resolved against the address it answered.
std::expected<std::string, std::string> redirect_target(const std::string& url,
                                                        const core::http::Response& head, int hop) {
  const auto location = head.header("location");
  std::string next =
      location && printable_header(*location) ? resolve_location(url, *location) : "";
  if (!web_url(next))
    return std::unexpected(fmt::format("HTTP {} without Location", head.status_text()));
  logging::info(kLogTarget, "http download redirect",
                {logging::field("hop", hop), logging::field("next_len", next.size()),
                 logging::field("next", core::text::truncate_chars(url_for_log(next), 160))});
  return next;
}

// One request's answer: a success answer names the file, asks where it goes and is written to a
// part file beside it, which becomes the file once the body is complete.
class HopTransfer {
 public:
  HopTransfer(AppLink& link, const std::string& label, const std::string& url, std::string& name,
              int hop)
      : link_(link), label_(label), url_(url), name_(name), hop_(hop) {}

  std::optional<core::http::Response> head;
  std::optional<std::string> failure;

  bool on_response(const core::http::Response& r) {
    head = r;
    logging::info(kLogTarget, "http download response headers",
                  {logging::field("hop", hop_), logging::field("status", r.status)});
    if (r.status < 200 || r.status > 299) return false;
    take_file_name(r);
    if (r.content_length && *r.content_length > kMaxFileBytes) {
      failure = fmt::format("too large: {} bytes", *r.content_length);
      return false;
    }
    return open_part();
  }

  bool on_chunk(std::string_view chunk) {
    if (!part_.is_open()) return true;
    // The transfer ends with the application; what it wrote goes with it.
    if (!link_.alive()) {
      failure = kCancelled;
      return false;
    }
    part_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!part_) {
      failure = "write part: " + std::string(std::strerror(errno));
      return false;
    }
    written_ += chunk.size();
    if (written_ > kMaxFileBytes) {
      part_.close();
      std::error_code ec;
      fs::remove(part_path(), ec);
      failure = "too large";
      return false;
    }
    if (written_ - logged_ > 2'097'151) {
      logged_ = written_;
      logging::info(kLogTarget, "http download progress", {logging::field("written", written_)});
    }
    return true;
  }

  // A transfer that fails once its part file is made leaves nothing half-written behind.
  void drop_part() {
    if (!dest_) return;
    part_.close();
    std::error_code ec;
    fs::remove(part_path(), ec);
  }

  // The complete body moved to the chosen path (copied where a rename cannot).
  std::expected<std::string, std::string> finish() {
    part_.close();
    if (written_ == 0) {
      drop_part();
      return std::unexpected(std::string("empty body"));
    }
    logging::info(kLogTarget, "http download body ok",
                  {logging::field("written", written_), logging::field("name", name_)});
    std::error_code ec;
    fs::rename(part_path(), *dest_, ec);
    if (ec) {
      std::error_code copy_ec;
      fs::copy_file(part_path(), *dest_, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) {
        drop_part();
        return std::unexpected("finalize: " + copy_ec.message());
      }
      fs::remove(part_path(), ec);
    }
    return *dest_;
  }

 private:
  std::string part_path() const { return *dest_ + ".part"; }

  void take_file_name(const core::http::Response& r) {
    if (auto cd = r.header("content-disposition"); cd && printable_header(*cd))
      if (auto n = content_disposition_file_name(*cd)) name_ = sanitize_download_name(*n);
    if (name_ == "out.mp4" || name_ == "download" || name_ == "download.bin")
      if (auto n = file_name_from_url(url_)) name_ = *n;
  }

  bool open_part() {
    dest_ = pick_save_path(link_, label_, name_);
    if (!dest_) {
      failure = kCancelled;
      return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(*dest_).parent_path(), ec);
    path_scope::grant_user_path(*dest_);
    part_.open(part_path(), std::ios::binary | std::ios::trunc);
    if (!part_) {
      failure = "create part: " + std::string(std::strerror(errno));
      return false;
    }
    return true;
  }

  AppLink& link_;
  const std::string& label_;
  const std::string& url_;
  std::string& name_;
  int hop_;
  std::optional<std::string> dest_;
  std::ofstream part_;
  std::uint64_t written_ = 0, logged_ = 0;
};

}  // namespace

std::expected<std::string, std::string> http_download(AppLink& link, const HttpJob& job) {
  const auto options = download_options();
  const bool guard = page_is_public(job.label);
  const std::string first_host = host_of(job.url);
  std::string url = job.url, name = job.file_name;
  for (int hop = 0;; ++hop) {
    if (hop >= kMaxRequests) return std::unexpected(std::string("too many redirects"));
    const auto host = host_of(url);
    if (auto refused = refused_hop(url, host, guard, hop)) return std::unexpected(*refused);
    const auto request = hop_request(job, url, host, first_host, hop);
    HopTransfer transfer(link, job.label, url, name, hop);
    auto done = core::http::get_streaming(
        request, options, [&](const core::http::Response& r) { return transfer.on_response(r); },
        [&](std::string_view chunk) { return transfer.on_chunk(chunk); });
    if (transfer.failure) {
      transfer.drop_part();
      return std::unexpected(*transfer.failure);
    }
    if (!transfer.head)
      return std::unexpected(
          fmt::format("request hop{}: {}", hop, done ? "no response" : done.error()));
    const auto& head = *transfer.head;
    if (head.status >= 300 && head.status <= 399) {
      auto next = redirect_target(url, head, hop);
      if (!next) return std::unexpected(next.error());
      if (auto n = file_name_from_url(*next)) name = *n;
      url = *next;
      continue;
    }
    if (head.status < 200 || head.status > 299)
      return std::unexpected(fmt::format("HTTP {} at hop {}", head.status_text(), hop));
    if (!done) {
      transfer.drop_part();
      return std::unexpected("stream: " + done.error());
    }
    return transfer.finish();
  }
}

namespace {

std::optional<std::string> cookie_header(const std::string& label, const std::string& url) {
  auto views = platform::child_views::backend();
  if (!views || !views->exists(label)) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  auto take = [&](const std::vector<platform::child_views::Cookie>& cookies) {
    for (const auto& c : cookies) {
      if (c.name.empty()) continue;
      if (std::none_of(pairs.begin(), pairs.end(),
                       [&](const auto& p) { return p.first == c.name; }))
        pairs.emplace_back(c.name, c.value);
    }
  };
  take(views->cookies(label, url));
  if (auto parsed = boost::urls::parse_uri(url); parsed && !parsed->encoded_host().empty())
    take(views->cookies(
        label, std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host()) + "/"));
  if (pairs.empty()) return std::nullopt;
  std::string out;
  for (const auto& [n, v] : pairs) out += (out.empty() ? "" : "; ") + n + "=" + v;
  return out;
}

}  // namespace

std::string blob_delete_script(const std::string& id) {
  return fmt::format("(function(){{try{{delete window.__vorrelSbdlData[{}];}}catch(e){{}}}})()",
                     nlohmann::json(id).dump());
}

void start_blob_pull(const std::shared_ptr<AppLink>& link, const std::string& label,
                     const std::string& id, std::uint64_t b64_len, const std::string& name) {
  if (b64_len == 0 || b64_len > kMaxBlobB64) {
    logging::warn(kLogTarget, "blob pull rejected (size)", {logging::field("len", b64_len)});
    return;
  }
  std::string key = "blob:" + label + ":" + id;
  if (!claim_in_flight(key)) {
    logging::debug(kLogTarget, "blob pull already in flight", {logging::field("key", key)});
    return;
  }
  report_download(*link, SideBrowserDownload{"requested", label, "blob-download:" + name,
                                             std::nullopt, std::nullopt, name});
  bool started =
      core::start_detached_thread("sbdl-blob-pull", [link, label, id, b64_len, name, key] {
        auto saved = pull_blob(*link, label, id, b64_len, name);
        release_in_flight(key);
        if (saved)
          finish_saved_download(*link, label, name, *saved);
        else if (saved.error() == kCancelled)
          report_download(*link, SideBrowserDownload{"cancelled", label, "blob-download:" + name,
                                                     std::nullopt, false, name});
        else
          report_download_failure(*link, label, name, saved.error(), id);
      });
  if (!started) release_in_flight(key);
}

void start_http_download(const std::shared_ptr<AppLink>& link, const std::string& label,
                         const std::string& raw_url, const std::string& raw_name) {
  std::string url(core::text::trim_unicode(raw_url));
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    logging::warn(kLogTarget, "http download rejected (scheme)",
                  {logging::field("url", url_for_log(url))});
    return;
  }
  if (url.size() > 32000) {
    logging::warn(kLogTarget, "http download rejected (url too long)",
                  {logging::field("len", url.size())});
    return;
  }
  std::string key = "url:" + label + ":" + url.substr(0, url.find('?'));
  if (!claim_in_flight(key)) {
    logging::info(kLogTarget, "http download already in progress — wait for current transfer",
                  {logging::field("webview_label", label)});
    return;
  }
  std::string name = raw_name;
  if (name == "download" || name == "download.bin")
    if (auto n = file_name_from_url(url)) name = *n;
  HttpJob job{label, url, name, cookie_header(label, url)};
  logging::info(kLogTarget, "http download start",
                {logging::field("webview_label", label), logging::field("file_name", name),
                 logging::field("url", core::text::truncate_chars(url_for_log(url), 120)),
                 logging::field("has_cookie", job.cookie.has_value())});
  report_download(*link,
                  SideBrowserDownload{"requested", label, url, std::nullopt, std::nullopt, name});
  bool started = core::start_detached_thread("sbdl-http-dl", [link, job, key] {
    HttpJob run = job;
    if (run.file_name == "download" || run.file_name == "download.bin")
      if (auto n = file_name_from_url(run.url)) run.file_name = *n;
    auto saved = http_download(*link, run);
    release_in_flight(key);
    if (saved)
      finish_saved_download(*link, job.label, job.file_name, *saved);
    else if (saved.error() == kCancelled)
      report_download(*link, SideBrowserDownload{"cancelled", job.label, job.url, std::nullopt,
                                                 false, job.file_name});
    else
      report_download_failure(*link, job.label, job.file_name, saved.error(), std::nullopt);
  });
  if (!started) release_in_flight(key);
}

}  // namespace vorrel::side_browser_blob
