#include "platform/headless/headless_shell.hpp"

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
#include "platform/headless/line_writer.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/page_downloads.hpp"

namespace vorrel::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using local = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::headless";
// The largest request line the control socket takes: room for the largest payload a command
// admits (an attachment or an export of 40 MiB travels as 56 MB of Base64).
constexpr std::size_t kMaxControlLine = detail::kPageFrameAttachment;
constexpr std::string_view kCookie = "vorrel_token";
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// The agent and the tools it starts must not hold the control socket open after the host ends.
void set_close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string dump(const Json& j) {
  return core::json::compact(j);
}

std::string base64(const std::string& bytes) {
  std::string out(beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

struct PagePeer {
  std::shared_ptr<core::net::WsConnection> connection;
  std::string label;  // the window the page belongs to
};
struct ControlPeer {
  std::shared_ptr<detail::FrameQueue<Strand>> out;
};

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

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(App& app, app_context::AppContext context)
      : Shell(app, std::move(context)), tray_available_(!env_is("VORREL_HEADLESS_TRAY", "0")) {}

  Status start() {
    auto secret = core::net::random_secret(32);
    if (!secret) return std::unexpected("headless shell: " + secret.error());
    secret_ = std::move(*secret);
    auto resume = core::net::random_secret(32);
    if (!resume) return std::unexpected("headless shell: " + resume.error());
    resume_ = std::move(*resume);
    auto ok = listen();
    if (!ok) return ok;

    if (const char* path = std::getenv("VORREL_CONTROL_SOCKET"); path && *path) {
      auto ok = start_control(path);
      if (!ok) return ok;
    }
    return {};
  }

  // Once setup has run (windows built, commands attached): control connections made meanwhile
  // wait in the listen queue, and the link is printed only now, so that nothing reaches a shell
  // that cannot answer yet.
  void open_channels() {
    if (control_acceptor_)
      asio::co_spawn(control_acceptor_->get_executor(), accept_control(), asio::detached);
    // The secret appears only here, inside the link; the log gets the address alone.
    std::printf("vorrel-app: serving %s\n", link().c_str());
    std::fflush(stdout);
    logging::info(kLogTarget, "headless shell serving",
                  {logging::field("url", fmt::format("http://127.0.0.1:{}/", port_))});
  }

  ~HeadlessShell() override {
    if (server_) server_->stop();
    boost::system::error_code ec;
    if (control_acceptor_) control_acceptor_->close(ec);
    if (!control_path_.empty()) ::unlink(control_path_.c_str());
  }

  std::string_view backend() const override { return "headless"; }
  bool driven() const { return control_acceptor_.has_value(); }

 protected:
  Status build_window_impl(const WindowConfig& config,
                           const std::vector<std::string>& init_scripts) override {
    {
      std::lock_guard lock(mutex_);
      std::string joined;
      for (const auto& s : init_scripts) joined += s + "\n";
      init_scripts_[config.label] = std::move(joined);
      if (config.label != "main" && !window_tokens_.count(config.label))
        if (auto token = core::net::random_secret(32)) window_tokens_[config.label] = *token;
    }
    // A page is ready to be served at once; the load events follow through the loop.
    post_impl([this, label = config.label] {
      page_load_from_backend(label, PageLoad::Started);
      page_load_from_backend(label, PageLoad::Finished);
    });
    return {};
  }
  // The window model of the base class is the whole window here.
  Status show_impl(const std::string&) override { return {}; }
  Status hide_impl(const std::string&) override { return {}; }
  Status set_focus_impl(const std::string&) override { return {}; }
  Status unminimize_impl(const std::string&) override { return {}; }
  Status maximize_impl(const std::string&) override { return {}; }
  Status close_impl(const std::string&) override { return {}; }
  Status set_min_size_impl(const std::string&, double, double) override { return {}; }
  Status set_background_impl(const std::string&, std::uint32_t) override { return {}; }
  Status set_theme_impl(const std::string&, Theme) override { return {}; }
  // The page applies the zoom to its own document.
  Status set_zoom_impl(const std::string& label, double zoom) override {
    return send_to_pages(label, R"({"type":"zoom","value":)" + dump(zoom) + "}");
  }
  // The page shows the title as its document's.
  Status set_title_impl(const std::string& label, const std::string& title) override {
    return send_to_pages(label, R"({"type":"title","value":)" + dump(title) + "}");
  }
  // A frame to every page of the window.
  Status send_to_pages(const std::string& label, const std::string& frame) {
    std::lock_guard lock(mutex_);
    for (auto& p : pages_)
      if (p.label == label) p.connection->send(frame);
    return {};
  }
  Status set_app_menu_impl(const std::vector<MenuItem>&) override { return {}; }
  Status create_tray_impl(const TraySpec& spec) override {
    if (!tray_available_)
      return std::unexpected("no status notifier host (VORREL_HEADLESS_TRAY=0)");
    std::lock_guard lock(mutex_);
    tray_ = spec;
    return {};
  }
  Status set_tray_menu_impl(const std::vector<MenuItem>& menu) override {
    std::lock_guard lock(mutex_);
    if (tray_) tray_->menu = menu;
    return {};
  }
  Status set_tray_tooltip_impl(const std::string& tooltip) override {
    std::lock_guard lock(mutex_);
    if (tray_) tray_->tooltip = tooltip;
    return {};
  }
  Status set_tray_title_impl(const std::string& title) override {
    std::lock_guard lock(mutex_);
    tray_title_ = title;
    return {};
  }
  Status set_badge_count_impl(std::optional<std::int64_t> count) override {
    std::lock_guard lock(mutex_);
    badge_ = count;
    return {};
  }
  Status set_traits_impl(const std::string&, const WindowTraits&) override { return {}; }
  Status set_ignore_cursor_events_impl(const std::string&, bool) override { return {}; }
  Status set_position_impl(const std::string&, double, double) override { return {}; }
  Status set_size_impl(const std::string&, double, double) override { return {}; }
  std::optional<std::pair<double, double>> cursor_position_impl() const override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  std::vector<Monitor> monitors_impl() const override {
    std::lock_guard lock(mutex_);
    if (monitors_) return *monitors_;
    return {Monitor{"headless-0", 0, 0, 1920, 1080, 1.0, Rect{0, 0, 1920, 1080}}};
  }
  bool app_is_active_impl() const override {
    for (const auto& l : window_labels())
      if (auto w = window(l); w && w->focused) return true;
    return false;
  }
  void post_impl(std::function<void()> job) override {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(job));
    }
    queue_cv_.notify_one();
  }
  void loop_impl() override {
    open_channels();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(queue_mutex_);
        queue_cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        logging::error(kLogTarget, "main-thread job failed", {logging::field("error", e.what())});
      }
    }
  }
  void quit_impl() override {
    std::lock_guard lock(queue_mutex_);
    quit_ = true;
    queue_cv_.notify_all();
  }
  std::string transport_script() const override {
    return "var ws=null,queue=[],pending={},seq=0,tries=0,win='',lost=false;"
           "try{win=new URL(document.currentScript.src).searchParams.get('window')||'';}catch(x){}"
           "function connect(){ws=new WebSocket((location.protocol==='https:'?'wss:':'ws:')+'//'"
           "+location.host+'/__vorrel/ws'+(win?'?window='+encodeURIComponent(win):''));"
           "ws.onopen=function(){if(lost)fetch('/__vorrel/resume',{cache:'no-store'})"
           ".catch(function(){});lost=false;tries=0;var "
           "q=queue;queue=[];q.forEach(function(f){ws.send(f);});};"
           "ws.onmessage=function(e){var m;try{m=JSON.parse(e.data);}catch(x){return;}"
           "if(m.type==='event'){dispatch(m.name,m.payload);}"
           "else if(m.type==='zoom'){document.documentElement.style.zoom=String(m.value);}"
           "else if(m.type==='title'){document.title=String(m.value);}"
           "else if(m.type==='res'){"
           "var p=pending[m.id];if(p){delete pending[m.id];if(m.ok)p[0](m.bytes!==undefined?"
           "bytes(m.bytes):m.result);else p[1](m.error);}}};"
           "ws.onclose=function(){lost=true;var "
           "p=pending;pending={};Object.keys(p).forEach(function(k){"
           "p[k][1]('host connection closed');});ws=null;"
           "setTimeout(connect,Math.min(5000,400*Math.pow(2,tries++)));};}"
           "function post(c,a){return new Promise(function(res,rej){var id=++seq;"
           "pending[id]=[res,rej];var f=JSON.stringify({id:id,type:'req',method:c,params:a});"
           "if(ws&&ws.readyState===1)ws.send(f);else queue.push(f);});}"
           "connect();";
  }
  void deliver_event_impl(const std::optional<std::string>& target, const std::string& name,
                          const std::string& body) override {
    const std::string quoted = dump(name);
    std::lock_guard lock(mutex_);
    // Each frame is written only for a peer that takes it.
    std::optional<std::string> page;
    for (auto& p : pages_) {
      if (target && *target != p.label) continue;
      if (!page) page = R"({"type":"event","name":)" + quoted + R"(,"payload":)" + body + "}";
      p.connection->send(*page);
    }
    if (controls_.empty()) return;
    std::string control;
    control.reserve(quoted.size() + body.size() + 32);
    control.append(R"({"event":)").append(quoted).append(R"(,"payload":)").append(body);
    if (target) control.append(R"(,"target":)").append(dump(*target));
    control.append("}\n");
    for (auto it = controls_.begin(); it != controls_.end(); ++it)
      it->out->send(std::next(it) == controls_.end() ? std::move(control) : control);
  }

 private:
  static bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && value == v;
  }

  // The port of the last launch when it is free, so that pages still open find the host again
  // (their origin, storage and reconnect cookie stay the same); else any free one. The record
  // then names this launch's port and its reconnect credential, beside those of the last ones.
  Status listen() {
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
    if (!server)
      server = core::net::Server::listen_loopback(app().runtime().io(), handler, options);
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

  std::string link() const { return fmt::format("http://127.0.0.1:{}/?token={}", port_, secret_); }
  // The page of a window other than the main one: its own address with its own token.
  std::string window_link(const WindowState& w) const {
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
  // The window whose token the request carries in `window`, if any.
  std::optional<std::string> window_of(const core::net::HttpRequest& req) const {
    const auto token = query_value(req.query(), "window");
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [label, t] : window_tokens_)
      if (core::net::equal_secret(token, t)) return label;
    return std::nullopt;
  }

  // --- HTTP and WebSocket ---------------------------------------------------------------

  bool host_ok(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
  }
  bool origin_ok(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port_) ||
           origin == fmt::format("http://localhost:{}", port_);
  }
  bool token_in_query(const core::net::HttpRequest& req) const {
    return core::net::equal_secret(query_value(req.query(), "token"), secret_);
  }
  bool token_in_cookie(const core::net::HttpRequest& req) const {
    return core::net::equal_secret(cookie_value(req.header("Cookie"), kCookie), secret_);
  }
  std::string_view resume_cookie(const core::net::HttpRequest& req) const {
    return cookie_value(req.header("Cookie"), page_resume::cookie_name(port_));
  }
  // A page of this or one of the last launches on this port, coming back.
  bool resumes(const core::net::HttpRequest& req) const {
    return page_resume::accepts(resume_record_, resume_cookie(req));
  }
  // This launch's secret and reconnect credential, both out of the page scripts' reach.
  void set_cookies(core::net::HttpResponse& res) const {
    res.headers.emplace_back(
        "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, secret_));
    res.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                                       page_resume::cookie_name(port_), resume_));
  }

  // Every request needs the launch's secret, from the link or from the cookie the first load of
  // the link set; without it nothing is served and nothing runs.
  core::net::Outcome route(const core::net::HttpRequest& req) {
    if (!host_ok(req.header("Host"))) return plain(421, "unknown host");
    const bool by_query = token_in_query(req);
    const auto window_label = window_of(req);
    const bool by_cookie = token_in_cookie(req);
    // A window's page of the last launch names a window this one does not know: it is no main page.
    const bool other_window = !window_label && !query_value(req.query(), "window").empty();
    const bool returning =
        !by_query && !window_label && !by_cookie && !other_window && resumes(req);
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

  core::net::HttpResponse serve(const std::string& path, const std::string& label,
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
        asset->body.insert(
            head + 6,
            window_token.empty()
                ? std::string(R"(<script src="/__vorrel/init.js"></script>)")
                : R"(<script src="/__vorrel/init.js?window=)" + window_token + R"("></script>)");
    }
    res.body = std::move(asset->body);
    return res;
  }

  // The page of a connection belongs to the window whose token opened it (the main window's
  // without one): the label comes from the connection, never from anything the page sends.
  core::net::WsHandlers page_handlers(std::string label) {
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

  void handle_page_frame(const std::string& label, const std::string& text,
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

  // --- control channel --------------------------------------------------------------------

  Status start_control(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code fec;
    const fs::path target(path);
    if (auto st = fs::symlink_status(target, fec); !fec && fs::exists(st)) {
      if (!fs::is_socket(st))
        return std::unexpected("control socket path exists and is not a socket: " + path);
      fs::remove(target, fec);
    }
    // Bind inside a private folder, restrict the socket, then move it into place, so that it
    // never exists at `path` with wider permissions.
    std::string tmpl = (target.parent_path().empty() ? fs::path(".") : target.parent_path()) /
                       ".vorrel-control-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::unexpected("control socket: mkdtemp failed");
    const std::string staging = tmpl + "/s";
    control_acceptor_.emplace(app().runtime().io());
    boost::system::error_code ec;
    control_acceptor_->open(local(), ec);
    if (!ec) set_close_on_exec(control_acceptor_->native_handle());
    if (!ec) control_acceptor_->bind(local::endpoint(staging), ec);
    if (!ec && ::chmod(staging.c_str(), 0600) != 0)
      ec.assign(errno, boost::system::system_category());
    if (!ec && ::rename(staging.c_str(), path.c_str()) != 0)
      ec.assign(errno, boost::system::system_category());
    if (!ec) control_acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    ::unlink(staging.c_str());
    ::rmdir(tmpl.c_str());
    if (ec) return std::unexpected("control socket: " + ec.message());
    control_path_ = path;
    return {};
  }

  asio::awaitable<void> accept_control() {
    asio::steady_timer pause(control_acceptor_->get_executor());
    bool paused = false;
    for (;;) {
      auto [ec, socket] = co_await control_acceptor_->async_accept(
          asio::make_strand(app().runtime().io()), asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (ec) {
        // Out of descriptors and the like: retrying at once would spin on the same error.
        if (!paused)
          logging::warn(kLogTarget, "control accept failed: pausing",
                        {logging::field("error", ec.message())});
        paused = true;
        pause.expires_after(kAcceptPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      paused = false;
      set_close_on_exec(socket.native_handle());
      auto ex = socket.get_executor();
      asio::co_spawn(ex, control_session(std::move(socket)), asio::detached);
    }
  }

  // Reads and drops the rest of an over-long line; what follows its newline stays in `buffer`.
  static asio::awaitable<bool> skip_to_line_end(local::socket& sock, std::string& buffer) {
    std::string chunk(64 * 1024, '\0');
    for (;;) {
      auto [ec, n] =
          co_await sock.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
      const auto got = std::string_view(chunk).substr(0, n);
      if (const auto nl = got.find('\n'); nl != std::string_view::npos) {
        buffer.assign(got.substr(nl + 1));
        co_return true;
      }
    }
  }

  asio::awaitable<void> control_session(local::socket raw) {
    auto sock = std::make_shared<local::socket>(std::move(raw));
    Strand strand = *sock->get_executor().target<Strand>();
    // Events are written on the thread that emits them while the peer keeps up: no pool wake.
    auto out = detail::socket_frame_queue(sock, strand);
    {
      std::lock_guard lock(mutex_);
      controls_.push_back({out});
    }
    std::string buffer;
    for (;;) {
      auto [ec, n] =
          co_await asio::async_read_until(*sock, asio::dynamic_buffer(buffer, kMaxControlLine),
                                          '\n', asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::not_found) {
        // The line is refused by its start and skipped to its end; the channel stays open.
        logging::warn(kLogTarget, "control line over the size limit: refused",
                      {logging::field("limit", kMaxControlLine)});
        const auto head = detail::page_frame_head(std::string_view(buffer).substr(0, 4096));
        out->send(R"({"id":)" + dump(head.id) + R"(,"ok":false,"error":)" +
                  dump(fmt::format("request too large: a control line takes at most {} bytes",
                                   kMaxControlLine)) +
                  "}\n");
        buffer.clear();
        if (!co_await skip_to_line_end(*sock, buffer)) break;
        continue;
      }
      if (ec) break;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty()) handle_control_line(line, out);
      if (n >= core::net::kTrimAfterBytes) {
        line = std::string();
        buffer.shrink_to_fit();
        core::net::give_back_after(n, app().runtime().io());
      }
    }
    // Gone at once: replies still in flight find the queue closed.
    {
      std::lock_guard lock(mutex_);
      controls_.remove_if([&](const ControlPeer& p) { return p.out == out; });
    }
    out->close();
    boost::system::error_code ignored;
    sock->close(ignored);
  }

  void handle_control_line(const std::string& line,
                           const std::shared_ptr<detail::FrameQueue<Strand>>& out) {
    auto parsed = core::json::parse_bounded(line, {.max_bytes = kMaxControlLine});
    Json req = parsed ? std::move(*parsed) : Json(nullptr);
    Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
    auto answer = [out, id](bool ok, const std::string& body) {
      out->send(R"({"id":)" + dump(id) +
                (ok ? R"(,"ok":true,"result":)" : R"(,"ok":false,"error":)") + body + "}\n");
    };
    if (!parsed) return answer(false, dump("request is not valid JSON: " + parsed.error()));
    if (!req.is_object()) return answer(false, dump("request is not a JSON object"));
    if (req.contains("invoke")) {
      if (!req["invoke"].is_string()) return answer(false, dump("\"invoke\" must name a command"));
      auto label = detail::string_field(req, "window", "main");
      if (!label) return answer(false, dump(label.error()));
      Json args = req.contains("args") ? req["args"] : Json::object();
      invoke_from_page(*label, Channel::Control, req["invoke"].get<std::string>(), std::move(args),
                       [answer, size = line.size(), &io = app().runtime().io()](
                           bool ok, std::string body, bool bytes) {
                         answer(ok, bytes ? dump(Json{{"bytes", base64(body)}}) : body);
                         core::net::give_back_after(size, io);
                       });
      return;
    }
    if (!req.contains("inject") && !req.contains("query"))
      return answer(false, dump("unknown request: expected invoke, inject or query"));
    auto posted = run_on_main([this, req, answer] {
      std::expected<Json, std::string> result;
      try {
        result = req.contains("inject") ? inject(req) : query(req);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      if (result)
        answer(true, dump(*result));
      else
        answer(false, dump(result.error()));
    });
    if (!posted) answer(false, dump(posted.error()));
  }

  std::expected<Json, std::string> inject(const Json& req) {
    auto what = detail::string_field(req, "inject", "");
    if (!what) return std::unexpected(what.error());
    if (*what == "window") return inject_window(req);
    if (auto files = headless_files::inject(*this, *what, req)) return *files;
    if (auto views = headless_views::inject(*what, req)) return *views;
    if (*what == "cursor") {
      auto x = detail::number_field(req, "x", 0);
      if (!x) return std::unexpected(x.error());
      auto y = detail::number_field(req, "y", 0);
      if (!y) return std::unexpected(y.error());
      std::lock_guard lock(mutex_);
      cursor_ = std::pair{*x, *y};
      return Json(nullptr);
    }
    if (*what == "monitors") return inject_monitors(req);
    if (*what == "tray_menu" || *what == "app_menu") {
      auto item = detail::string_field(req, "item", "");
      if (!item) return std::unexpected(item.error());
      if (*what == "app_menu") {
        menu_event_from_backend(*item);
        return Json(nullptr);
      }
      if (!has_tray()) return std::unexpected("no tray icon");
      tray_menu_event_from_backend(*item);
      return Json(nullptr);
    }
    if (*what == "tray_icon") return inject_tray_icon(req);
    if (*what == "save_dialog") {
      // {"inject":"save_dialog","path":"/x"} answers the next save dialog; no path: a cancel.
      auto path = detail::string_field(req, "path", "");
      if (!path) return std::unexpected(path.error());
      queue_save_answer(path->empty() ? std::nullopt : std::optional<std::string>(*path));
      return Json(nullptr);
    }
    if (*what == "deep_link") {
      if (!req.contains("urls") || !req["urls"].is_array())
        return std::unexpected("deep_link needs a list of urls");
      app().emitter().emit("deep-link://new-url", req["urls"]);
      return Json(nullptr);
    }
    if (*what == "second_instance") {
      auto args = detail::strings_field(req, "args");
      if (!args) return std::unexpected(args.error());
      auto cwd = detail::string_field(req, "cwd", "");
      if (!cwd) return std::unexpected(cwd.error());
      if (handlers().second_instance) handlers().second_instance(*args, *cwd);
      return Json(nullptr);
    }
    return std::unexpected("unknown injection: " + *what);
  }

  std::expected<Json, std::string> inject_window(const Json& req) {
    auto label = detail::string_field(req, "label", "main");
    if (!label) return std::unexpected(label.error());
    auto kind = detail::string_field(req, "kind", "");
    if (!kind) return std::unexpected(kind.error());
    if (!window(*label)) return std::unexpected("window not found: " + *label);
    auto w = *window(*label);
    WindowEvent ev{WindowEvent::Kind::Resized};
    if (*kind == "close_requested") {
      ev.kind = WindowEvent::Kind::CloseRequested;
    } else if (*kind == "focused") {
      auto focused = detail::bool_field(req, "focused", true);
      if (!focused) return std::unexpected(focused.error());
      ev = {WindowEvent::Kind::Focused, *focused};
    } else if (*kind == "resized" || *kind == "moved") {
      const bool resized = *kind == "resized";
      auto a = detail::number_field(req, resized ? "width" : "x", resized ? w.width : w.x);
      if (!a) return std::unexpected(a.error());
      auto b = detail::number_field(req, resized ? "height" : "y", resized ? w.height : w.y);
      if (!b) return std::unexpected(b.error());
      ev.kind = resized ? WindowEvent::Kind::Resized : WindowEvent::Kind::Moved;
      update_model(*label, [&](WindowState& s) {
        (resized ? s.width : s.x) = *a;
        (resized ? s.height : s.y) = *b;
      });
    } else if (*kind == "scale_factor_changed") {
      ev.kind = WindowEvent::Kind::ScaleFactorChanged;
    } else if (*kind == "destroyed") {
      // Gone from the model first, as the window is gone when a real one reports this.
      remove_from_model(*label);
      {
        std::lock_guard lock(mutex_);
        window_tokens_.erase(*label);
        init_scripts_.erase(*label);
      }
      window_event_from_backend(*label, WindowEvent{WindowEvent::Kind::Destroyed});
      return Json(nullptr);
    } else {
      return std::unexpected("unknown window event kind: " + *kind);
    }
    window_event_from_backend(*label, ev);
    return Json(nullptr);
  }

  // {"monitors":[{"name","x","y","width","height","scale","workArea":{"x","y","width","height"}}]}
  std::expected<Json, std::string> inject_monitors(const Json& req) {
    if (!req.contains("monitors") || !req["monitors"].is_array())
      return std::unexpected("\"monitors\" must be a list");
    std::vector<Monitor> list;
    try {
      for (const auto& m : req["monitors"]) {
        Monitor mon{m.value("name", "headless"),
                    m.at("x").get<int>(),
                    m.at("y").get<int>(),
                    m.at("width").get<unsigned>(),
                    m.at("height").get<unsigned>(),
                    m.value("scale", 1.0),
                    {}};
        mon.work_area = {mon.x, mon.y, mon.width, mon.height};
        if (auto wa = m.find("workArea"); wa != m.end())
          mon.work_area = {wa->at("x").get<int>(), wa->at("y").get<int>(),
                           wa->at("width").get<unsigned>(), wa->at("height").get<unsigned>()};
        list.push_back(std::move(mon));
      }
    } catch (const Json::exception& e) {
      return std::unexpected(std::string("bad monitor: ") + e.what());
    }
    std::lock_guard lock(mutex_);
    monitors_ = std::move(list);
    return Json(nullptr);
  }

  std::expected<Json, std::string> inject_tray_icon(const Json& req) {
    if (!has_tray()) return std::unexpected("no tray icon");
    auto kind = detail::string_field(req, "kind", "click");
    if (!kind) return std::unexpected(kind.error());
    auto button = detail::string_field(req, "button", "Left");
    if (!button) return std::unexpected(button.error());
    static const std::map<std::string, TrayIconEvent::Kind, std::less<>> kinds = {
        {"click", TrayIconEvent::Kind::Click},
        {"double_click", TrayIconEvent::Kind::DoubleClick},
        {"enter", TrayIconEvent::Kind::Enter},
        {"move", TrayIconEvent::Kind::Move},
        {"leave", TrayIconEvent::Kind::Leave}};
    auto k = kinds.find(*kind);
    if (k == kinds.end()) return std::unexpected("unknown tray icon event kind: " + *kind);
    tray_icon_event_from_backend(TrayIconEvent{k->second, *button});
    return Json(nullptr);
  }

  std::expected<Json, std::string> query(const Json& req) {
    auto name = detail::string_field(req, "query", "");
    if (!name) return std::unexpected(name.error());
    const std::string& what = *name;
    if (auto views = headless_views::query(what, req)) return *views;
    if (what == "dialogs") {
      Json out = Json::array();
      for (const auto& r : dialog_records())
        out.push_back(Json{{"kind", r.kind}, {"text", r.text}});
      return out;
    }
    if (what == "windows") {
      Json out = Json::array();
      for (const auto& l : window_labels())
        if (auto w = window(l)) {
          auto row = window_state_to_json(*w);
          row["url"] = window_link(*w);
          out.push_back(std::move(row));
        }
      return out;
    }
    if (what == "tray") {
      std::lock_guard lock(mutex_);
      if (!tray_) return Json{{"exists", false}};
      return Json{{"exists", true},
                  {"id", tray_->id},
                  {"tooltip", tray_->tooltip},
                  {"title", tray_title_},
                  {"menu", menu_to_json(tray_->menu)}};
    }
    if (what == "badge") {
      std::lock_guard lock(mutex_);
      return Json{{"count", badge_ ? Json(*badge_) : Json(nullptr)}};
    }
    if (what == "menu") return menu_to_json(app_menu());
    if (what == "monitors") {
      Json out = Json::array();
      for (const auto& m : monitors())
        out.push_back({{"name", m.name},
                       {"x", m.x},
                       {"y", m.y},
                       {"width", m.width},
                       {"height", m.height},
                       {"scale", m.scale},
                       {"workArea",
                        {{"x", m.work_area.x},
                         {"y", m.work_area.y},
                         {"width", m.work_area.width},
                         {"height", m.work_area.height}}}});
      return out;
    }
    if (what == "server") return Json{{"url", link()}};
    return std::unexpected("unknown query: " + what);
  }

  std::unique_ptr<core::net::Server> server_;
  std::string secret_;
  std::string resume_;  // this launch's reconnect credential
  page_resume::Record resume_record_;
  std::optional<local::acceptor> control_acceptor_;
  std::string control_path_;
  std::uint16_t port_ = 0;
  bool tray_available_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> init_scripts_;
  std::list<PagePeer> pages_;
  std::list<ControlPeer> controls_;
  std::optional<TraySpec> tray_;
  std::string tray_title_;
  std::map<std::string, std::string> window_tokens_;  // label -> token (not the main window)
  std::optional<std::pair<double, double>> cursor_;
  std::optional<std::vector<Monitor>> monitors_;
  std::optional<std::int64_t> badge_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_headless_shell(
    App& app, app_context::AppContext context) {
  auto shell = std::make_unique<HeadlessShell>(app, std::move(context));
  auto ok = shell->start();
  if (!ok) return std::unexpected(ok.error());
  child_views::install(headless_views::make(*shell, shell->driven()));
  return shell;
}

}  // namespace vorrel::platform
