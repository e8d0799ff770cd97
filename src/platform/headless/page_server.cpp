// The headless shell's page server: the embedded front end and the page's WebSocket on
// 127.0.0.1, behind the launch's secret.
#include "platform/headless/headless_shell_impl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iterator>
#include <list>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/net/memory.hpp"
#include "core/net/server.hpp"
#include "platform/dialogs.hpp"
#include "platform/headless/child_views_model.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/files_control.hpp"
#include "platform/headless/headless_shell_impl.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/page_downloads.hpp"

namespace vorrel::platform::headless_shell {

namespace {

constexpr std::string_view kCookie = "vorrel_token";

// `name`'s value in a query text ("a=1&token=x"), empty when absent.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// `name`'s value in a Cookie header ("a=1; vorrel_token=x").
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

core::net::HttpResponse plain(int status, std::string body) {
  return {status,
          {{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}},
          std::move(body)};
}

}  // namespace

Status HeadlessShell::listen() {
  const auto file = context().data_root.empty() ? std::filesystem::path()
                                                : context().data_root / page_resume::kFileName;
  auto last = file.empty() ? page_resume::Record{} : page_resume::read(file);
  auto handler = [this](const core::net::HttpRequest& req) { return route(req); };
  const core::net::ServerOptions options{.max_message = detail::kPageFrameAttachment};
  std::expected<std::unique_ptr<core::net::Server>, std::string> server =
      std::unexpected(std::string());
  if (last.port != 0) {
    server =
        core::net::Server::listen(app().runtime().io(), "127.0.0.1", last.port, handler, options);
    if (!server)
      logging::info(kLogTarget, "last page port taken; serving on another",
                    {logging::field("port", last.port)});
  }
  if (!server) server = core::net::Server::listen_loopback(app().runtime().io(), handler, options);
  if (!server) return std::unexpected("headless shell " + server.error());
  server_ = std::move(*server);
  port_ = server_->port();
  // Credentials handed out on another port can never come back here.
  if (last.port != port_) last.digests.clear();
  resume_record_ = page_resume::issue(std::move(last), port_, resume_);
  if (!file.empty() && !page_resume::write(file, resume_record_))
    logging::warn(kLogTarget, "page reconnect record not written");
  return {};
}

std::string HeadlessShell::link() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", port_, secret_);
}

std::string HeadlessShell::window_link(const WindowState& w) const {
  if (w.label == "main") return link();
  std::lock_guard lock(mutex_);
  auto it = window_tokens_.find(w.label);
  if (it == window_tokens_.end()) return {};
  std::string path = w.url, fragment;
  if (auto hash = path.find('#'); hash != std::string::npos) {
    fragment = path.substr(hash);
    path.resize(hash);
  }
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return fmt::format("http://127.0.0.1:{}{}?window={}{}", port_, path, it->second, fragment);
}

std::optional<std::string> HeadlessShell::window_of(const core::net::HttpRequest& req) const {
  const auto token = query_value(req.query(), "window");
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [label, t] : window_tokens_)
    if (core::net::equal_secret(token, t)) return label;
  return std::nullopt;
}

bool HeadlessShell::host_ok(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool HeadlessShell::origin_ok(std::string_view origin) const {
  return origin == fmt::format("http://127.0.0.1:{}", port_) ||
         origin == fmt::format("http://localhost:{}", port_);
}

bool HeadlessShell::token_in_query(const core::net::HttpRequest& req) const {
  return core::net::equal_secret(query_value(req.query(), "token"), secret_);
}

bool HeadlessShell::token_in_cookie(const core::net::HttpRequest& req) const {
  return core::net::equal_secret(cookie_value(req.header("Cookie"), kCookie), secret_);
}

std::string_view HeadlessShell::resume_cookie(const core::net::HttpRequest& req) const {
  return cookie_value(req.header("Cookie"), page_resume::cookie_name(port_));
}

bool HeadlessShell::resumes(const core::net::HttpRequest& req) const {
  return page_resume::accepts(resume_record_, resume_cookie(req));
}

void HeadlessShell::set_cookies(core::net::HttpResponse& res) const {
  res.headers.emplace_back(
      "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret_));
  res.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                     page_resume::cookie_name(port_), resume_));
}

core::net::Outcome HeadlessShell::route(const core::net::HttpRequest& req) {
  if (!host_ok(req.header("Host"))) return plain(421, "unknown host");
  const bool by_query = token_in_query(req);
  const auto window_label = window_of(req);
  const bool by_cookie = token_in_cookie(req);
  // A window's page of the last launch names a window this one does not know: it is no main page.
  const bool other_window = !window_label && !query_value(req.query(), "window").empty();
  const bool returning = !by_query && !window_label && !by_cookie && !other_window && resumes(req);
  if (!by_query && !window_label && !by_cookie && !returning)
    return plain(401, "missing or wrong token");
  // A page that found the host again takes this launch's cookies; the answer says nothing else.
  if (req.path() == "/__vorrel/resume" && !req.websocket_upgrade) {
    core::net::HttpResponse res = plain(204, "");
    res.headers.emplace_back("Cache-Control", "no-store");
    if (!core::net::equal_secret(resume_cookie(req), resume_) || !by_cookie) set_cookies(res);
    return res;
  }
  if (auto media = headless_files::media_route(req)) return std::move(*media);
  if (auto asset = headless_files::asset_route(req)) return std::move(*asset);
  if (auto download = page_downloads::route(req)) return std::move(*download);
  if (req.websocket_upgrade) {
    if (req.path() != "/__vorrel/ws" || !origin_ok(req.header("Origin")))
      return plain(403, "forbidden");
    return core::net::Upgrade{page_handlers(window_label.value_or("main"))};
  }
  if (req.method != "GET" && req.method != "HEAD") return plain(405, "");
  if (by_query) {
    // The link's secret moves into a cookie the page's scripts cannot read, and the address
    // bar loses it.
    core::net::HttpResponse res = plain(303, "");
    res.headers.emplace_back("Location", std::string(req.path()));
    set_cookies(res);
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
  }
  auto res = serve(std::string(req.path()), window_label.value_or("main"),
                   std::string(query_value(req.query(), "window")));
  // A window's page loads its scripts and styles like the main page does; a page reloaded
  // after a restart moves to this launch's cookies.
  if (window_label && !by_cookie)
    res.headers.emplace_back(
        "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret_));
  else if (returning)
    set_cookies(res);
  return res;
}

core::net::HttpResponse HeadlessShell::serve(const std::string& path, const std::string& label,
                                             const std::string& window_token) {
  core::net::HttpResponse res;
  res.headers = {{"X-Content-Type-Options", "nosniff"}};
  if (path == "/__vorrel/init.js") {
    std::lock_guard lock(mutex_);
    auto it = init_scripts_.find(label);
    res.status = it == init_scripts_.end() ? 404 : 200;
    res.headers.emplace_back("Content-Type", "text/javascript");
    res.headers.emplace_back("Cache-Control", "no-store");
    if (it != init_scripts_.end()) res.body = it->second;
    return res;
  }
  std::string error;
  auto asset = app_context::resolve_asset(context().assets, path, &error);
  if (!asset) return plain(404, error);
  res.headers.emplace_back("Content-Type", asset->content_type);
  res.headers.emplace_back("Cache-Control",
                           std::string(app_context::cache_control_for(asset->path)));
  if (asset->content_type == "text/html") {
    res.headers.emplace_back("Content-Security-Policy", context().csp_for_page(asset->path));
    // The window's initialisation scripts run before any script of the page.
    if (auto head = asset->body.find("<head>"); head != std::string::npos)
      asset->body.insert(head + 6, window_token.empty()
                                       ? std::string(R"(<script src="/__vorrel/init.js"></script>)")
                                       : R"(<script src="/__vorrel/init.js?window=)" +
                                             window_token + R"("></script>)");
  }
  res.body = std::move(asset->body);
  return res;
}

core::net::WsHandlers HeadlessShell::page_handlers(std::string label) {
  core::net::WsHandlers h;
  h.on_open = [this, label](const std::shared_ptr<core::net::WsConnection>& c) {
    std::lock_guard lock(mutex_);
    pages_.push_back({c, label});
  };
  h.on_message = [this, label](const std::shared_ptr<core::net::WsConnection>& c,
                               std::string text) { handle_page_frame(label, text, c); };
  h.message_limit = [](std::string_view head) {
    return detail::page_frame_limit(detail::page_frame_head(head).method);
  };
  // A frame over its command's limit was never kept whole: it is refused by its start.
  h.on_too_large = [](const std::shared_ptr<core::net::WsConnection>& c, std::string head,
                      std::size_t limit) {
    const auto frame = detail::page_frame_head(head);
    const std::string what = frame.method.empty() ? "request" : frame.method;
    c->send(R"({"type":"res","id":)" + dump(frame.id) + R"(,"ok":false,"error":)" +
            dump(fmt::format("request too large: {} takes at most {} bytes", what, limit)) + "}");
  };
  h.on_close = [this](const std::shared_ptr<core::net::WsConnection>& c) {
    std::lock_guard lock(mutex_);
    pages_.remove_if([&](const PagePeer& p) { return p.connection == c; });
  };
  return h;
}

void HeadlessShell::handle_page_frame(const std::string& label, const std::string& text,
                                      const std::shared_ptr<core::net::WsConnection>& out) {
  auto answer = [out](const Json& id, bool ok, const std::string& body, bool bytes) {
    std::string res = R"({"type":"res","id":)" + dump(id);
    if (!ok)
      res += R"(,"ok":false,"error":)" + body + "}";
    else if (bytes)
      res += R"(,"ok":true,"result":null,"bytes":")" + base64(body) + "\"}";
    else
      res += R"(,"ok":true,"result":)" + body + "}";
    out->send(std::move(res));
  };
  // The frame's size was held to its command's limit as it was read.
  auto frame = core::json::parse_bounded(text, {.max_bytes = detail::kPageFrameAttachment});
  if (!frame)
    return answer(nullptr, false, dump("request is not valid JSON: " + frame.error()), false);
  Json id = frame->is_object() && frame->contains("id") ? (*frame)["id"] : Json(nullptr);
  auto request = detail::page_request(*frame);
  if (!request) return answer(id, false, dump(request.error()), false);
  // A large request's command runs on the pool and frees its arguments there, after the trim
  // that followed the frame's arrival: its end trims again.
  invoke_from_page(label, Channel::WebView, std::move(request->first), std::move(request->second),
                   [answer, id, size = text.size(), &io = app().runtime().io()](
                       bool ok, std::string body, bool bytes) {
                     answer(id, ok, body, bytes);
                     core::net::give_back_after(size, io);
                   });
}

}  // namespace vorrel::platform::headless_shell
