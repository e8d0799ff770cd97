// The headless shell's page server: the embedded front end and the page's WebSocket on
// 127.0.0.1, behind the launch's secret.
#include "platform/headless/page_server.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/net/memory.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/files_control.hpp"
#include "platform/headless/reply_text.hpp"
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

// The HTML parser ends a script's text at the first "</script" and reads "<!--" or "<script" in
// it by rules of their own: a text with any of them is never put in the document as it is.
bool inlinable(std::string_view script) {
  std::string lower(script);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return !lower.contains("</script") && !lower.contains("<script") && !lower.contains("<!--");
}

core::net::HttpResponse plain(int status, std::string body) {
  return {status,
          {{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}},
          std::move(body)};
}

}  // namespace

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(Uses uses) {
  auto secret = core::net::random_secret(32);
  if (!secret) return std::unexpected("headless shell: " + secret.error());
  auto resume = core::net::random_secret(32);
  if (!resume) return std::unexpected("headless shell: " + resume.error());
  std::unique_ptr<PageServer> server(
      new PageServer(std::move(uses), std::move(*secret), std::move(*resume)));
  if (auto ok = server->listen(); !ok) return std::unexpected(ok.error());
  return server;
}

PageServer::PageServer(Uses uses, std::string secret, std::string resume)
    : uses_(std::move(uses)), secret_(std::move(secret)), resume_(std::move(resume)) {}

PageServer::~PageServer() {
  stop();
}

void PageServer::stop() {
  if (server_) server_->stop();
}

std::expected<void, std::string> PageServer::listen() {
  const auto file = uses_.context.data_root.empty()
                        ? std::filesystem::path()
                        : uses_.context.data_root / page_resume::kFileName;
  auto last = file.empty() ? page_resume::Record{} : page_resume::read(file);
  auto handler = [this](const core::net::HttpRequest& req) { return route(req); };
  const core::net::ServerOptions options{.max_message = detail::kPageFrameAttachment};
  std::expected<std::unique_ptr<core::net::Server>, std::string> server =
      std::unexpected(std::string());
  if (last.port != 0) {
    server = core::net::Server::listen(uses_.io, "127.0.0.1", last.port, handler, options);
    if (!server)
      logging::info(kLogTarget, "last page port taken; serving on another",
                    {logging::field("port", last.port)});
  }
  if (!server) server = core::net::Server::listen_loopback(uses_.io, handler, options);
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

std::string PageServer::link() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", port_, secret_);
}

std::string PageServer::window_link(const std::string& label, const std::string& url) const {
  if (label == "main") return link();
  std::lock_guard lock(mutex_);
  auto it = window_tokens_.find(label);
  if (it == window_tokens_.end()) return {};
  std::string path = url, fragment;
  if (auto hash = path.find('#'); hash != std::string::npos) {
    fragment = path.substr(hash);
    path.resize(hash);
  }
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return fmt::format("http://127.0.0.1:{}{}?window={}{}", port_, path, it->second, fragment);
}

void PageServer::add_window(const std::string& label,
                            const std::vector<std::string>& init_scripts) {
  std::string joined;
  for (const auto& s : init_scripts) joined += s + "\n";
  std::lock_guard lock(mutex_);
  init_scripts_[label] = std::move(joined);
  if (label != "main" && !window_tokens_.count(label))
    if (auto token = core::net::random_secret(32)) window_tokens_[label] = *token;
}

void PageServer::forget_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  window_tokens_.erase(label);
  init_scripts_.erase(label);
}

void PageServer::send_to_window(const std::string& label, const std::string& frame) {
  std::lock_guard lock(mutex_);
  for (auto& p : pages_)
    if (p.label == label) p.connection->send(frame);
}

void PageServer::deliver_event(const std::optional<std::string>& target, std::string_view name,
                               std::string_view body) {
  std::lock_guard lock(mutex_);
  // The frame is written only once a page takes it.
  std::optional<std::string> frame;
  for (auto& p : pages_) {
    if (target && *target != p.label) continue;
    if (!frame) {
      frame.emplace(R"({"type":"event","name":)");
      core::json::append_string(*frame, name);
      frame->append(R"(,"payload":)").append(body).append("}");
    }
    p.connection->send(*frame);
  }
}

std::optional<std::string> PageServer::window_of(const core::net::HttpRequest& req) const {
  const auto token = query_value(req.query(), "window");
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [label, t] : window_tokens_)
    if (core::net::equal_secret(token, t)) return label;
  return std::nullopt;
}

bool PageServer::host_ok(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool PageServer::origin_ok(std::string_view origin) const {
  return origin == fmt::format("http://127.0.0.1:{}", port_) ||
         origin == fmt::format("http://localhost:{}", port_);
}

bool PageServer::token_in_query(const core::net::HttpRequest& req) const {
  return core::net::equal_secret(query_value(req.query(), "token"), secret_);
}

bool PageServer::token_in_cookie(const core::net::HttpRequest& req) const {
  return core::net::equal_secret(cookie_value(req.header("Cookie"), kCookie), secret_);
}

std::string_view PageServer::resume_cookie(const core::net::HttpRequest& req) const {
  return cookie_value(req.header("Cookie"), page_resume::cookie_name(port_));
}

bool PageServer::resumes(const core::net::HttpRequest& req) const {
  return page_resume::accepts(resume_record_, resume_cookie(req));
}

void PageServer::set_cookies(core::net::HttpResponse& res) const {
  res.headers.emplace_back(
      "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret_));
  res.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                     page_resume::cookie_name(port_), resume_));
}

core::net::Outcome PageServer::route(const core::net::HttpRequest& req) {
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
  // Only a window's own token goes into its page: any other text of the address stays out of it.
  auto res = serve(std::string(req.path()), window_label.value_or("main"),
                   window_label ? std::string(query_value(req.query(), "window")) : std::string());
  // A window's page loads its scripts and styles like the main page does; a page reloaded
  // after a restart moves to this launch's cookies.
  if (window_label && !by_cookie)
    res.headers.emplace_back(
        "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret_));
  else if (returning)
    set_cookies(res);
  return res;
}

PageServer::InitElement PageServer::init_element(const std::string& label,
                                                 const std::string& window_token) const {
  std::string scripts;
  {
    std::lock_guard lock(mutex_);
    if (auto it = init_scripts_.find(label); it != init_scripts_.end()) scripts = it->second;
  }
  // The scripts come in the document itself, which saves the page a request before any of its
  // own scripts can run; the policy allows exactly that element, by a nonce of this answer.
  // Where they cannot, the page asks for them.
  if (!scripts.empty() && inlinable(scripts)) {
    if (auto nonce = core::net::random_secret(16)) {
      // The window's token comes with the element, as it came with the address of the script.
      const auto window =
          window_token.empty() ? std::string() : R"( data-window=")" + window_token + R"(")";
      return {R"(<script nonce=")" + *nonce + '"' + window + ">" + scripts + "</script>",
              "'nonce-" + *nonce + "'"};
    }
  }
  return {window_token.empty()
              ? std::string(R"(<script src="/__vorrel/init.js"></script>)")
              : R"(<script src="/__vorrel/init.js?window=)" + window_token + R"("></script>)",
          std::nullopt};
}

core::net::HttpResponse PageServer::serve(const std::string& path, const std::string& label,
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
  auto asset = app_context::resolve_asset(uses_.context.assets, path, &error);
  if (!asset) return plain(404, error);
  res.headers.emplace_back("Content-Type", asset->content_type);
  res.headers.emplace_back("Cache-Control",
                           std::string(app_context::cache_control_for(asset->path)));
  if (asset->content_type == "text/html") {
    // The window's initialisation scripts run before any script of the page.
    std::vector<std::string> allowed;
    if (auto head = asset->body.find("<head>"); head != std::string::npos) {
      auto element = init_element(label, window_token);
      asset->body.insert(head + 6, element.html);
      if (element.script_source) allowed.push_back(std::move(*element.script_source));
    }
    res.headers.emplace_back("Content-Security-Policy",
                             uses_.context.csp_for_page(asset->path, allowed));
  }
  res.body = std::move(asset->body);
  return res;
}

core::net::WsHandlers PageServer::page_handlers(std::string label) {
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

void PageServer::handle_page_frame(const std::string& label, const std::string& text,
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
  uses_.invoke(
      label, std::move(request->first), std::move(request->second),
      [answer, id, size = text.size(), &io = uses_.io](bool ok, std::string body, bool bytes) {
        answer(id, ok, body, bytes);
        core::net::give_back_after(size, io);
      });
}

}  // namespace vorrel::platform::headless_shell
