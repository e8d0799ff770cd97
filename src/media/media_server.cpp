/*
 * Serves local files over HTTP in two stages. `start` makes the token, opens the listener and
 * installs `route` as its handler. For media requests `route` calls `serve_media`, which checks
 * query, Origin, token and path while the request is at hand, then returns a deferred reply. Its
 * job on the blocking pool runs `read_media_file` and hands the result to `file_reply`, or a
 * status and text to `text_reply`. The token is fixed at start and shared by all requests.
 */
#include "media/media_server.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "core/logging.hpp"
#include "core/net/server.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "media/media_file.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::media_server {

namespace fs = std::filesystem;
using core::net::HttpRequest;
using core::net::HttpResponse;
using logging::field;

namespace {

constexpr std::string_view kPlain = "text/plain; charset=utf-8";
// Cross-origin script can read headers such as Content-Range only when they are exposed by name,
// so file replies and the preflight both send this list.
constexpr std::string_view kExposed = "content-range, accept-ranges, content-length, content-type";

// The Origin header as sent (an empty value differs from none).
std::optional<std::string_view> origin_of(const HttpRequest& req) {
  // Only the received name is lowercased, since the literal already is. The first match wins, and
  // the returned view borrows from the request, so it must not outlive it.
  for (const auto& [k, v] : req.headers)
    if (k.size() == 6 && std::equal(k.begin(), k.end(), "origin", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return v;
  return std::nullopt;
}

// `origin` is the allow-listed value to echo, or none for a reply without CORS headers. `Vary:
// Origin` goes with it so that a cache does not hand one origin's reply to another.
HttpResponse text_reply(int status, std::string_view message,
                        const std::optional<std::string>& origin) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", kPlain);
  if (origin) {
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    r.headers.emplace_back("Vary", "Origin");
  }
  r.body = std::string(message);
  return r;
}

// `t` is compared with the server's token and `p` is the path to serve, both already decoded.
struct MediaQuery {
  std::string t, p;
};

// Form-urlencoded; `t` and `p` each exactly once, other keys ignored.
std::expected<MediaQuery, std::string> parse_query(std::string_view query) {
  // Values are gathered per key before any is judged, so that repeats show up: "t=a&p=%2Fx&t=b"
  // leaves two values under `t` and fails with "duplicate field `t`".
  std::map<std::string, std::vector<std::string>> seen;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The last pair has no '&'. Without the npos case, npos + 1 would wrap to 0 and the loop would
    // parse the same text forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Decoding follows splitting, so an encoded "%26" or "%3D" stays part of its key or value
    // instead of acting as a separator.
    std::string key = core::text::percent_decode(pair.substr(0, eq), core::text::Plus::IsSpace);
    // A key without '=' counts as present with an empty value, so a bare "p" passes here and is
    // answered "missing path" later.
    std::string value =
        eq == std::string_view::npos
            ? std::string()
            : core::text::percent_decode(pair.substr(eq + 1), core::text::Plus::IsSpace);
    seen[key].push_back(std::move(value));
  }
  MediaQuery q;
  for (auto [name, slot] : {std::pair{"t", &q.t}, std::pair{"p", &q.p}}) {
    auto it = seen.find(name);
    if (it == seen.end()) return std::unexpected(fmt::format("missing field `{}`", name));
    if (it->second.size() > 1) return std::unexpected(fmt::format("duplicate field `{}`", name));
    *slot = it->second.front();
  }
  return q;
}

// The blocking step: open beneath the scope root, plan, read.
struct ServedFile {
  // For a HEAD request the body stays empty while the range and size are still filled in.
  std::string body;
  std::string mime;
  // `end` is the last byte served, inclusive as in Content-Range. An empty reply has `end` 0.
  std::uint64_t start = 0, end = 0, size = 0;
  bool partial = false;
  bool head = false;
};
// Runs on the blocking pool. The error is the HTTP status with the text to send, which
// `serve_media` passes straight to `text_reply`.
std::expected<ServedFile, std::pair<int, std::string>> read_media_file(
    const fs::path& canonical, bool head, const std::optional<std::string>& range) {
  // The file is judged again once open, because it may have been replaced since `serve_media`
  // looked at its path.
  auto file = media_file::open_checked(canonical);
  if (!file) return std::unexpected(std::pair{403, std::string("open failed")});
  if (file->secret) return std::unexpected(std::pair{403, std::string("path not allowed")});
  if (!file->regular) return std::unexpected(std::pair{404, std::string("file not found")});
  ServedFile out;
  out.mime = media_file::mime_for_path(core::text::lossy_utf8(canonical.native()));
  out.size = file->size;
  out.head = head;
  // This view borrows from `range`, which outlives the planning call.
  std::optional<std::string_view> r;
  if (range) r = *range;
  auto plan = media_file::plan_reply(file->size, out.mime.starts_with("image/"), r);
  if (!plan) {
    switch (plan.error()) {
      case media_file::Refusal::RangeNotSatisfiable:
        return std::unexpected(std::pair{416, std::string("range not satisfiable")});
      case media_file::Refusal::ChunkTooLarge:
        return std::unexpected(std::pair{500, std::string("chunk too large")});
      case media_file::Refusal::FileTooLarge:
        return std::unexpected(std::pair{413, std::string("file too large")});
    }
  }
  out.partial = plan->partial;
  out.start = plan->first;
  // First 100 with length 50 gives end 149. Length 0 needs its own case, since 0 + 0 - 1 would
  // wrap to the largest 64-bit value.
  out.end = plan->length == 0 ? 0 : plan->first + plan->length - 1;
  // HEAD goes through the same planning as GET, so both give the same refusals for a bad range or
  // size, but it stops before reading.
  if (head) return out;
  auto body = media_file::read_plan(file->fd, *plan);
  if (!body)
    return std::unexpected(std::pair{
        500, std::string(body.error().stage == media_file::ReadStage::Seek ? "seek failed"
                                                                           : "read failed")});
  out.body = std::move(*body);
  return out;
}

HttpResponse file_reply(ServedFile f, const std::optional<std::string>& origin) {
  HttpResponse r;
  r.status = f.partial ? 206 : 200;
  const bool image = f.mime.starts_with("image/");
  r.headers.emplace_back("Content-Type", f.mime);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Access-Control-Expose-Headers", kExposed);
  // Only a whole image may be reused without asking, for 604800 seconds or seven days. Partial
  // replies and other types must be revalidated before reuse.
  r.headers.emplace_back("Cache-Control",
                         image && !f.partial ? "private, max-age=604800, immutable" : "no-cache");
  if (!f.partial && !f.head && !f.body.empty())
    r.headers.emplace_back("ETag", fmt::format("W/\"{}\"", f.body.size()));
  if (origin) {
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    r.headers.emplace_back("Vary", "Origin");
  }
  // The first 1024 bytes of a 4096-byte file are announced as "bytes 0-1023/4096".
  if (f.partial && f.size > 0)
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", f.start, f.end, f.size));
  media_file::add_sandbox_headers(r.headers);
  if (f.head) {
    // The server sizes a HEAD answer by the body it would have sent and then drops it: a body
    // of the planned length, never read from the file, gives the announced Content-Length.
    r.body.assign(f.size == 0 ? 0 : f.end - f.start + 1, '\0');
  } else {
    r.body = std::move(f.body);
  }
  return r;
}

// The order of the checks decides what a caller learns: Origin first, then the token, and only
// then anything about the path. Failures up to the deferred step are answered at once.
core::net::Outcome serve_media(core::Runtime& runtime, const std::string& token,
                               const HttpRequest& req) {
  auto query = parse_query(req.query());
  if (!query) {
    // The Origin has not been looked at yet, so this reply carries no CORS headers.
    HttpResponse r =
        text_reply(400, "Failed to deserialize query string: " + query.error(), std::nullopt);
    return r;
  }
  const auto header_origin = origin_of(req);
  const auto origin = media_file::allowed_origin(header_origin);
  // A request without an Origin header goes on to the token check. Inside this branch `origin` is
  // empty, so the refusal has no CORS headers.
  if (header_origin && media_file::visible_ascii(*header_origin) && !origin) {
    logging::warn(kLogTarget, "media server: rejected disallowed Origin");
    return text_reply(403, "origin not allowed", origin);
  }
  if (!core::net::equal_secret(query->t, token)) {
    logging::warn(kLogTarget, "media server: bad or missing token");
    return text_reply(401, "unauthorized", origin);
  }
  const std::string path(core::text::trim_unicode(query->p));
  if (path.empty()) return text_reply(400, "missing path", origin);
  // The scope is asked before the disk, so a path outside it gets the same 403 whether or not the
  // file exists.
  if (!path_scope::is_within_allowed_roots(path)) {
    logging::warn(kLogTarget, "media server: path not allowed", {field("path", path)});
    return text_reply(403, "path not allowed", origin);
  }
  std::error_code ec;
  // A missing file inside the scope gets 404 here, because a failure of the next step is reported
  // as 403. With `ec` a filesystem error does not throw but counts as not found.
  if (!fs::exists(fs::path(path), ec)) return text_reply(404, "file not found", origin);
  auto canonical = path_scope::ensure_path_allowed(path);
  if (!canonical) {
    logging::warn(kLogTarget, "media server: path not allowed", {field("path", path)});
    return text_reply(403, "path not allowed", origin);
  }
  if (!fs::is_regular_file(*canonical, ec)) return text_reply(404, "file not found", origin);
  std::optional<std::string> range;
  // An empty Range, or one with other than visible ASCII, is treated as if none was sent.
  if (auto r = req.header("Range"); !r.empty() && media_file::visible_ascii(r))
    range = std::string(r);
  const bool head = req.method == "HEAD";
  // The job may run after this call has returned, so it captures copies of path, range and origin
  // rather than views into the request. The runtime is captured by reference and must outlive the
  // job.
  return core::net::Deferred{[&runtime, canonical = *canonical, head, range,
                              origin](std::shared_ptr<core::net::Responder> responder) {
    runtime.post_blocking([responder, canonical, head, range, origin] {
      // A standard exception is turned into a 500 here, so that the waiting client still gets an
      // answer.
      try {
        auto served = read_media_file(canonical, head, range);
        responder->respond(served
                               ? file_reply(std::move(*served), origin)
                               : text_reply(served.error().first, served.error().second, origin));
      } catch (const std::exception& e) {
        logging::error(kLogTarget, "media server: join error", {field("error", e.what())});
        responder->respond(text_reply(500, "internal error", origin));
      }
    });
  }};
}

// The reply is headers only, so the token is not asked for. Allowing `range` lets page script
// request chunks when its browser asks first.
HttpResponse preflight(const HttpRequest& req) {
  const auto origin = media_file::allowed_origin(origin_of(req));
  if (!origin) return text_reply(403, "origin not allowed", std::nullopt);
  HttpResponse r;
  r.status = 204;
  r.headers = {{"Access-Control-Allow-Origin", *origin},
               {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
               {"Access-Control-Allow-Headers", "range, content-type, accept, origin"},
               {"Access-Control-Expose-Headers", std::string(kExposed)},
               {"Accept-Ranges", "bytes"},
               {"Vary", "Origin"}};
  return r;
}

// The health path needs no token. A known path with another method gets a bare 405, an unknown
// path 404.
core::net::Outcome route(core::Runtime& runtime, const std::string& token, const HttpRequest& req) {
  const std::string_view path = req.path();
  if (path == "/v1/health") {
    if (req.method == "GET" || req.method == "HEAD") return text_reply(200, "ok", std::nullopt);
    HttpResponse r;
    r.status = 405;
    return r;
  }
  if (path == "/v1/media") {
    if (req.method == "GET" || req.method == "HEAD") return serve_media(runtime, token, req);
    if (req.method == "OPTIONS") return preflight(req);
    HttpResponse r;
    r.status = 405;
    return r;
  }
  return text_reply(404, "not found", std::nullopt);
}

}  // namespace

// These members are defined here because the header only forward-declares `Server`, and
// `unique_ptr` needs the complete type to destroy it.
MediaServerHandle::MediaServerHandle() = default;
MediaServerHandle::MediaServerHandle(MediaServerHandle&&) noexcept = default;
MediaServerHandle::~MediaServerHandle() {
  // A moved-from handle has no server, so its destruction neither stops nor logs anything.
  if (server) {
    server->stop();
    logging::info(kLogTarget, "media http server stopped");
  }
}

std::expected<std::string, std::string> make_token() {
  // The size must stay a multiple of 3: the loop reads three bytes at a time, and 8 groups of 4
  // characters give 32 with no padding.
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("no random bytes"));
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < sizeof raw; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes from the top: 4D 61 6E gives 19, 22,
    // 5, 46, hence "TWFu".
    const unsigned v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  return out;
}

std::expected<std::unique_ptr<MediaServerHandle>, std::string> start(core::Runtime& runtime) {
  auto token = make_token();
  if (!token) return std::unexpected("media server bind: " + token.error());
  // The handler shares ownership of the token, so it does not depend on the handle that `start`
  // returns.
  auto shared_token = std::make_shared<const std::string>(*token);
  core::net::ServerOptions options;
  options.max_body = 0;
  auto server = core::net::Server::listen_loopback(
      runtime.io(),
      [&runtime, shared_token](const HttpRequest& req) {
        return route(runtime, *shared_token, req);
      },
      options);
  if (!server) return std::unexpected("media server bind: " + server.error());
  auto handle = std::make_unique<MediaServerHandle>();
  // The port is free-chosen, so the address can be built only once the server is listening.
  handle->base_url = fmt::format("http://127.0.0.1:{}", (*server)->port());
  handle->token = *token;
  handle->server = std::move(*server);
  logging::info(kLogTarget, "media http listening (loopback, token-gated)",
                {field("base_url", handle->base_url)});
  return handle;
}

}  // namespace vorrel::media_server
