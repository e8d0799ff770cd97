/*
 * Answers the HTTP requests of the mirror's server. `start_server` binds the port and gives every
 * request to `route`, which checks the peer's address and passes paths under /t/{token} to
 * `token_route` and bare /assets/ paths to `assets_route`. Behind the token lie the page, the
 * WebSocket, media, downloads and the built files. All requests of one server share one `State`,
 * and the token and running state are asked of the host each time, so a rotation or a stop counts
 * from the next request on.
 */
#include "mirror/http.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <boost/url/parse_query.hpp>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "mirror/host.hpp"
#include "mirror/media_gate.hpp"
#include "mirror/ws.hpp"
#include "platform/page_downloads.hpp"
#include "platform/schemes.hpp"
#include "platform/shell.hpp"

namespace vorrel::mirror::http {

namespace {

namespace fs = std::filesystem;
using core::net::HttpRequest;
using core::net::HttpResponse;
using core::net::Outcome;

constexpr std::string_view kLog = "vorrel_app_lib::mirror::http";
constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";
// The max-age is in seconds: 365 days of 86400 make 31536000.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

HttpResponse plain(int status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}
HttpResponse unauthorized() {
  return plain(401, "Unauthorized");
}
HttpResponse not_found() {
  return plain(404, "Not Found");
}

// Refusals per peer address within a window; the window starts with its first refusal.
class Brake {
 public:
  using Clock = std::chrono::steady_clock;
  // Seconds left when the peer is held back.
  std::optional<long long> held(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return std::nullopt;
    const auto now = Clock::now();
    if (now - it->second.start >= kBrakeWindow) {
      peers_.erase(it);
      return std::nullopt;
    }
    if (it->second.count < kBrakeRefusals) return std::nullopt;
    // One warning for each window, however often the held peer comes back.
    if (!it->second.warned) {
      it->second.warned = true;
      logging::warn(kLog, "mirror: too many token refusals from one address; holding it back",
                    {logging::field("peer", peer), logging::field("refusals", it->second.count)});
    }
    // Rounded up, so 12.3 seconds left are told as 13 and a client that waits that long finds the
    // window over.
    auto left = std::chrono::ceil<std::chrono::seconds>(it->second.start + kBrakeWindow - now);
    return std::max<long long>(1, left.count());
  }
  // Callers ask `held` first and come here only when it gives nothing, so attempts made while held
  // are not counted.
  void refused(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto& w = peers_[peer];
    // A new entry has count 0 and no real start yet, so the count is tested too. Later refusals
    // leave `start` alone: the window has a fixed length and does not slide with each refusal.
    if (w.count == 0 || now - w.start >= kBrakeWindow) w = {now, 0, false};
    ++w.count;
  }

 private:
  struct Window {
    Clock::time_point start;
    int count = 0;
    bool warned = false;
  };
  std::mutex mutex_;
  std::map<std::string, Window> peers_;
};

// What the request handler keeps for the life of one server. Routes get it as const; the brake
// sits behind a pointer so that they can still count refusals.
struct State {
  App* app = nullptr;  // the attached application, taken when the server starts
  std::string dist;
  std::shared_ptr<MirrorHost> host;
  std::shared_ptr<Brake> brake = std::make_shared<Brake>();
};

// Refuses any "..", even inside a name such as "a..b", as well as a leading slash and backslashes.
// An empty path passes.
bool has_dotdot_or_bad(std::string_view p) {
  return p.find("..") != std::string_view::npos || (!p.empty() && p.front() == '/') ||
         p.find('\\') != std::string_view::npos;
}

// Looks a file up among the assets of the application's shell, where names begin with a slash:
// "assets/a.js" is sought as "/assets/a.js". Without an application or a shell there is nothing to
// find.
std::optional<std::pair<std::string, std::string>> embedded_asset(App* app, std::string_view rel) {
  if (!app || has_dotdot_or_bad(rel)) return std::nullopt;
  auto* shell = platform::shell_of(*app);
  if (!shell) return std::nullopt;
  auto found = app_context::resolve_asset(shell->context().assets, "/" + std::string(rel));
  if (!found) return std::nullopt;
  return std::pair{std::move(found->body), std::move(found->content_type)};
}

// Control characters other than tab are refused; a CR or LF in a value would break the header
// lines.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

HttpResponse file_response(std::string bytes, std::string_view type, std::string_view rel) {
  HttpResponse r{200, {}, std::move(bytes)};
  // An unfit type is left out and the body is still served.
  if (header_value_ok(type)) r.headers.emplace_back("Content-Type", std::string(type));
  // The long cache time goes by the requested path, so files outside assets/ get no Cache-Control
  // here.
  if (rel.size() >= 7 && rel.starts_with("assets/"))
    r.headers.emplace_back("Cache-Control", std::string(kImmutable));
  return r;
}

std::optional<std::string> read_whole(const fs::path& p) {
  auto bytes = core::fs::read_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Compares whole path components, so "/srv/dist2/a" is not inside "/srv/dist", as a plain text
// prefix would have it. Both paths must be canonical, or links and dots would mislead it.
bool inside(const fs::path& dir, const fs::path& file) {
  auto d = dir.begin(), f = file.begin();
  for (; d != dir.end(); ++d, ++f)
    if (f == file.end() || *d != *f) return false;
  return true;
}

// The folder on disk goes before the embedded assets, which answer when the folder or the file is
// missing, unreadable or outside.
HttpResponse serve_dist_file(const State& st, std::string_view rel) {
  if (has_dotdot_or_bad(rel)) return not_found();
  std::error_code ec;
  auto dir = fs::canonical(st.dist, ec);
  if (!ec) {
    // Resolving links first lets `inside` see the real place: a link in the folder that points out
    // of it does not pass. A missing file sets `ec` and falls through to the embedded asset.
    auto file = fs::canonical(fs::path(st.dist) / std::string(rel), ec);
    if (!ec && inside(dir, file) && fs::is_regular_file(file, ec))
      if (auto bytes = read_whole(file))
        return file_response(std::move(*bytes), content_type_for(file.filename().string()), rel);
  }
  if (auto asset = embedded_asset(st.app, rel))
    return file_response(std::move(asset->first), asset->second, rel);
  return not_found();
}

HttpResponse render_index(const State& st, const HttpRequest& req) {
  // Read again, since the mirror may have stopped after `token_route` checked the token.
  auto token = st.host->current_token();
  if (!token) return unauthorized();
  std::optional<std::string> text;
  const auto index_path = fs::path(st.dist) / "index.html";
  // A file that is not valid UTF-8 counts as missing, so the embedded page is tried next.
  if (auto bytes = read_whole(index_path); bytes && core::text::is_valid_utf8(*bytes)) text = bytes;
  if (!text)
    if (auto asset = embedded_asset(st.app, "index.html");
        asset && core::text::is_valid_utf8(asset->first))
      text = std::move(asset->first);
  std::string page;
  if (text) {
    page = render_page(std::move(*text), *token);
  } else {
    logging::error(kLog, "mirror: cannot read index.html — is dist built? set VORREL_MIRROR_DIST",
                   {logging::field("path", index_path.string())});
    // The placeholder also goes out with status 200 and carries the token.
    page = placeholder_page(*token);
  }
  logging::info(kLog, "mirror: authenticated HTML session",
                {logging::field("ua", loggable_user_agent(req.header("User-Agent")))});
  // The page has the token written into it, so it must not be kept by a cache and shown after a
  // rotation.
  return {200,
          {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", std::string(kNoCache)}},
          std::move(page)};
}

// Serves built files asked for without the token prefix. `render_page` rewrites only src and href
// attributes in the HTML, so a root path made elsewhere, by a script for instance, arrives in this
// form. The mirror must be running.
HttpResponse assets_route(const State& st, std::string_view path) {
  std::string_view rel = path;
  if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel.size() < 7 || !rel.starts_with("assets/") || rel.find("..") != std::string_view::npos)
    return not_found();
  if (!st.host->running()) return unauthorized();
  return serve_dist_file(st, rel);
}

// For the log: "/t/abc/x/y" becomes "/t/<redacted>/x/y", which keeps the token out of it.
std::string redacted(std::string_view path) {
  return "/t/<redacted>/" + path_after_token(path).value_or("");
}

// The query's `token`: nothing when absent; an error when named more than once.
std::expected<std::optional<std::string>, int> query_token(std::string_view query) {
  if (query.empty()) return std::nullopt;
  auto params = boost::urls::parse_query(boost::core::string_view(query.data(), query.size()));
  if (!params) return std::unexpected(400);
  std::optional<std::string> token;
  for (auto p : *params) {
    if (p.key != "token") continue;
    if (token) return std::unexpected(400);
    // A bare `token` without "=" gives an empty string, which is present and gets compared, unlike
    // an absent one.
    token = p.has_value ? std::string(p.value) : std::string();
  }
  return token;
}

// The 429 answer with its waiting time, or nothing when the peer may go on.
std::optional<HttpResponse> held_back(const State& st, const std::string& peer) {
  auto left = st.brake->held(peer);
  if (!left) return std::nullopt;
  return HttpResponse{
      429,
      {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", std::to_string(*left)}},
      "Too Many Requests"};
}

// Reached with the path's token already matched. A token in the query is optional, but a wrong one
// is refused and counted like a wrong one in the path.
Outcome ws_upgrade(const State& st, const HttpRequest& req, MirrorGrant grant) {
  if (!req.websocket_upgrade || req.method != "GET")
    return plain(400, "expected a WebSocket upgrade");
  auto qt = query_token(req.query());
  if (!qt) return plain(qt.error(), "invalid query");
  if (*qt) {
    auto current = st.host->current_token();
    if (current && !core::net::equal_secret(**qt, *current)) {
      if (auto held = held_back(st, req.peer)) return *held;
      st.brake->refused(req.peer);
      logging::warn(kLog, "mirror ws: query token mismatch");
      return unauthorized();
    }
  }
  // The place is taken here, before the 101, so that upgrades handled together cannot all pass.
  auto slot = st.host->hub()->reserve(st.host->max_clients());
  if (!slot) {
    logging::warn(kLog, "mirror ws: rejected — client limit reached",
                  {logging::field("clients", st.host->hub()->clients()),
                   logging::field("max_clients", st.host->max_clients())});
    return plain(503, "Mirror client limit reached");
  }
  // Without a context the upgrade still goes on and the handlers get an empty one.
  auto context = st.host->context();
  if (!context)
    logging::warn(kLog, "mirror ws: no host context (attach not called); RPC will be limited");
  logging::info(kLog, "mirror: websocket upgrade accepted",
                {logging::field("ua", loggable_user_agent(req.header("User-Agent")))});
  // The grant and the reserved place move into the client's handlers; every return above this one
  // leaves without a session.
  return core::net::Upgrade{
      ws::client_handlers(st.host, context, std::move(grant), std::move(slot))};
}

// The request as the page server would see it: the target without its /t/{token} prefix, and no
// cookies.
HttpRequest without_token(const HttpRequest& req) {
  // Only the method, target, headers and peer are carried over.
  HttpRequest inner;
  inner.method = req.method;
  std::string_view target = req.target;
  // The search starts after "/t/", so the slash that ends the token is found: "/t/abc/x?q=1"
  // becomes "/x?q=1". With no further slash the target is "/".
  const auto slash = target.find('/', 3);
  inner.target = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  for (const auto& [k, v] : req.headers)
    if (!core::text::iequals_ascii(k, "Cookie")) inner.headers.emplace_back(k, v);
  inner.peer = req.peer;
  return inner;
}

// The application's own media, through the handler of the "media" scheme and its checks, for the
// files the gate admits (the media of the chats and the projects, never the store's). Unlike the
// page server, the mirror adds no page origin: its pages read media only from their own origin.
// A file opened on its own (an SVG, say) runs nothing on the mirror's origin, where the token is.
Outcome media_route(const HttpRequest& inner) {
  auto handler = platform::schemes::handler("media");
  if (!handler) return not_found();
  std::string_view rest = inner.target;
  // The caller has matched this prefix, so there is enough text to remove.
  rest.remove_prefix(platform::schemes::kHeadlessMediaPrefix.size());
  // The query is cut off and does not reach the handler; with none, the whole rest is the path.
  // Decoding comes before the gate, so that the gate judges the real path and not its escaped
  // form.
  const auto query_at = rest.find_first_of("?#");
  const std::string decoded =
      core::text::percent_decode(rest.substr(0, query_at), core::text::Plus::IsSpace);
  const auto admitted = media_gate::admit(decoded);
  if (!admitted) {
    logging::warn(kLog, "mirror: media path not allowed");
    return plain(403, "path not allowed");
  }
  platform::schemes::SchemeRequest request;
  request.method = inner.method;
  // The handler is given the admitted file itself, not the client's path to it.
  request.url = "media://localhost/" + core::text::percent_encode(admitted->native(), "/");
  request.headers = inner.headers;
  // The answer comes later, from the handler's callback. The closure owns the handler and the
  // request, and the callback holds the responder, since `inner` and the locals here are gone by
  // then. The request is moved out, so the closure is good for one call.
  return core::net::Deferred{[handler = std::move(handler), request = std::move(request)](
                                 std::shared_ptr<core::net::Responder> responder) mutable {
    handler(std::move(request), [responder](platform::schemes::SchemeResponse r) {
      // A header the handler has set itself is kept. "nosniff" holds the browser to the declared
      // type, and a bare "sandbox" denies the document scripts and its own origin.
      for (const auto& [name, value] : {std::pair{"X-Content-Type-Options", "nosniff"},
                                        std::pair{"Content-Security-Policy", "sandbox"}})
        if (r.header(name).empty()) r.headers.emplace_back(name, value);
      responder->respond(HttpResponse{r.status, std::move(r.headers), std::move(r.body)});
    });
  }};
}

Outcome token_route(const State& st, const HttpRequest& req) {
  std::string_view path = req.path();
  if (path.empty()) path = "/";
  // `route` lets only paths through that have "/t/" and a further character other than a slash, so
  // cutting three characters is in range.
  std::string_view rest = path.substr(3);
  const std::string_view candidate = rest.substr(0, rest.find('/'));
  if (candidate.empty()) {
    logging::warn(kLog, "mirror auth rejected: missing token path",
                  {logging::field("path", redacted(path))});
    return unauthorized();
  }
  // The grant is one snapshot of run and token. The same snapshot is compared below and handed to
  // the WebSocket session, which ties that session to the token it was admitted with.
  auto grant = st.host->current_grant();
  if (!grant) {
    logging::warn(kLog, "mirror auth rejected: host not running",
                  {logging::field("path", redacted(path))});
    return unauthorized();
  }
  // The host does not know the peer at this point, so the mark is set here.
  grant->from_lan = from_lan(req.peer);
  // The token is compared first: the right one is always served, whatever the peer's address
  // (behind the tunnel every device comes from the loopback); only wrong ones are held back.
  if (!core::net::equal_secret(candidate, grant->token)) {
    // The hold is looked up before counting. For wrong tokens sent one after another, the first
    // `kBrakeRefusals` in a window get 401 and the later ones 429 until the window ends.
    if (auto held = held_back(st, req.peer)) return *held;
    st.brake->refused(req.peer);
    logging::warn(kLog, "mirror auth rejected: bad token",
                  {logging::field("path", redacted(path))});
    return unauthorized();
  }
  // Tested after the token, so a caller without it gets 401 whatever the method.
  if (req.method != "GET" && req.method != "HEAD")
    return HttpResponse{405,
                        {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", "GET, HEAD"}},
                        "Method Not Allowed"};
  const auto after = path_after_token(path).value_or("");
  if (after == "api/health")
    return HttpResponse{200, {{"Content-Type", "application/json"}}, R"({"ok":true})"};
  if (after == "ws") return ws_upgrade(st, req, std::move(*grant));
  if (after.empty() || after == "index.html") return render_index(st, req);
  // The page server's own paths, behind the token: the application's media and the one-time
  // downloads of the files the host made for a page without a save dialog.
  const auto inner = without_token(req);
  // The order matters: media and downloads are tried first, then anything left under "api/" is a
  // 404, and only the rest is looked up as a built file.
  if (inner.path().starts_with(platform::schemes::kHeadlessMediaPrefix)) return media_route(inner);
  if (auto download = platform::page_downloads::route(inner)) return std::move(*download);
  if (after.starts_with("api/")) return not_found();
  return serve_dist_file(st, after);
}

// The entry point for each request; the peer's address is judged before the path is looked at.
Outcome route(const State& st, const HttpRequest& req) {
  // Another machine's connection opened while the mirror served the LAN outlives the switch
  // back to this machine alone: it is answered nothing more.
  if (!st.host->serves_peer(req.peer)) {
    logging::warn(kLog, "mirror: request from another machine refused (LAN access is off)");
    return unauthorized();
  }
  std::string_view path = req.path();
  if (path.empty()) path = "/";
  // /t/{token}... with a token segment; /t and /t/ are no route of the group.
  if (path.starts_with("/t/") && path.size() > 3 && path[3] != '/') return token_route(st, req);
  const bool read = req.method == "GET" || req.method == "HEAD";
  // "/assets/" alone has 8 characters and names no file, so it falls through.
  if (read && path.starts_with("/assets/") && path.size() > 8) return assets_route(st, path);
  // Unknown paths and methods get the same answer as a wrong token.
  return unauthorized();
}

}  // namespace

// "/t/abc/a/b" gives "a/b", while "/t/abc" and "/t/abc/" both give an empty string. Nothing is
// returned for a path outside "/t/".
std::optional<std::string> path_after_token(std::string_view path) {
  if (!path.starts_with("/t/")) return std::nullopt;
  auto rest = path.substr(3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string();
  return std::string(rest.substr(slash + 1));
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text. In `render_page` the replacement contains the
  // searched text (src="/ becomes src="/t/...), so starting at the same place again would never
  // end.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}
// The script gives the page its token, and the base element sends relative URLs through the token
// path.
std::string injection(std::string_view token) {
  const std::string base = "/t/" + std::string(token);
  return "<script>window.__MIRROR__={token:" + core::script_quoted(token) +
         ",protocol:1};</script>\n    <base href=\"" + base + "/\">";
}
}  // namespace

// A base element does not help URLs that begin with a slash, because they drop its path. They are
// rewritten instead: src="/assets/a.js" becomes src="/t/abc/assets/a.js" for the token "abc". This
// comes before the injection, whose own base href would otherwise get the prefix twice.
std::string render_page(std::string html, std::string_view token) {
  const std::string base = "/t/" + std::string(token);
  replace_all(html, "src=\"/", "src=\"" + base + "/");
  replace_all(html, "href=\"/", "href=\"" + base + "/");
  const std::string inject = injection(token);
  if (auto at = html.find("<head>"); at != std::string::npos) {
    // 6 is the length of "<head>". The injection goes first in the head, so that it is in force
    // before the scripts and links after it.
    html.insert(at + 6, "\n" + inject);
    return html;
  }
  // A head with attributes. The space in the search keeps "<header>" from matching.
  if (auto at = html.find("<head "); at != std::string::npos) {
    if (auto close = html.find('>', at); close != std::string::npos) {
      html.insert(close + 1, "\n" + inject);
      return html;
    }
  }
  // Without a usable head tag the injection goes in front of everything.
  return inject + "\n" + html;
}

std::string placeholder_page(std::string_view token) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorrel Mirror</title>\n"
         "<script>window.__MIRROR__={token:" +
         core::script_quoted(token) + ",protocol:1};</script>\n<base href=\"/t/" +
         std::string(token) +
         "/\">\n</head><body><p>Mirror host online (dist not found). Build UI or set "
         "VORREL_MIRROR_DIST.</p></body></html>";
}

// Goes by the text after the last dot, in any case: "a.min.JS" is JavaScript. A name without a
// dot, with an unknown ending or not valid UTF-8 gets the general binary type.
std::string content_type_for(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !core::text::is_valid_utf8(name))
    return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"}};
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// A client chooses this text, so anything but tabs and printable ASCII turns the whole value into
// "-" and cannot break a log line. With ASCII alone, the cut at 120 bytes splits no character.
std::string loggable_user_agent(std::string_view ua) {
  if (ua.empty()) return "-";
  for (unsigned char c : ua)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "-";
  return std::string(ua.substr(0, 120));
}

std::expected<std::unique_ptr<core::net::Server>, std::string> start_server(
    boost::asio::io_context& io, std::shared_ptr<MirrorHost> host, std::string dist_dir,
    std::uint16_t port, bool allow_lan) {
  auto state = std::make_shared<State>();
  // Must come before `host` is moved away below. Without a context `app` stays null and the
  // embedded assets are not found.
  if (auto ctx = host->context()) state->app = ctx->app;
  state->dist = std::move(dist_dir);
  state->host = std::move(host);
  // All IPv4 interfaces for the LAN, otherwise the loopback alone.
  const std::string address = allow_lan ? "0.0.0.0" : "127.0.0.1";
  core::net::ServerOptions options;
  options.max_message = kMaxMessage;
  options.max_connections = kMaxConnections;
  options.on_end = [](std::optional<std::string> error) {
    if (error)
      logging::error(kLog, "mirror http server exited with error",
                     {logging::field("error", *error)});
    else
      logging::info(kLog, "mirror http server stopped");
  };
  // The handler's copy of `state` keeps the host and the brake alive as long as the server holds
  // the handler.
  auto server = core::net::Server::listen(
      io, address, port, [state](const HttpRequest& req) { return route(*state, req); }, options);
  if (!server) return std::unexpected("mirror bind " + server.error());
  // Logs the port the server reports, not the one asked for.
  logging::info(
      kLog, "mirror http listening",
      {logging::field("port", (*server)->port()), logging::field("allow_lan", allow_lan)});
  return server;
}

}  // namespace vorrel::mirror::http
