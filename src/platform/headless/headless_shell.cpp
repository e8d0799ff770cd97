#include "platform/headless/headless_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/app.hpp"
#include "commands/table.hpp"
#include "core/logging.hpp"
#include "platform/headless/line_writer.hpp"

namespace vorrel::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::headless";
constexpr std::size_t kMaxFrame = 16 * 1024 * 1024;
constexpr std::size_t kMaxControlLine = 16 * 1024 * 1024;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string base64(const std::string& bytes) {
  std::string out(beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

struct Peer {
  std::shared_ptr<detail::FrameQueue<Strand>> out;
  std::string label;  // web view peers: the window the page belongs to
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(App& app, app_context::AppContext context)
      : Shell(app, std::move(context)),
        http_acceptor_(app.runtime().io()),
        tray_available_(!env_is("VORREL_HEADLESS_TRAY", "0")) {}

  Status start() {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    http_acceptor_.open(ep.protocol(), ec);
    if (!ec) http_acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) http_acceptor_.bind(ep, ec);
    if (!ec) http_acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("headless shell bind: " + ec.message());
    port_ = http_acceptor_.local_endpoint().port();
    asio::co_spawn(http_acceptor_.get_executor(), accept_http(), asio::detached);

    if (const char* path = std::getenv("VORREL_CONTROL_SOCKET"); path && *path) {
      auto ok = start_control(path);
      if (!ok) return ok;
    }
    std::printf("vorrel-app: serving http://127.0.0.1:%u/\n", static_cast<unsigned>(port_));
    std::fflush(stdout);
    logging::info(kLogTarget, "headless shell serving",
                  {logging::field("url", fmt::format("http://127.0.0.1:{}/", port_))});
    return {};
  }

  ~HeadlessShell() override {
    boost::system::error_code ec;
    http_acceptor_.close(ec);
    if (control_acceptor_) control_acceptor_->close(ec);
    if (!control_path_.empty()) ::unlink(control_path_.c_str());
  }

  std::string_view backend() const override { return "headless"; }

 protected:
  Status build_window_impl(const WindowConfig& config,
                           const std::vector<std::string>& init_scripts) override {
    {
      std::lock_guard lock(mutex_);
      std::string joined;
      for (const auto& s : init_scripts) joined += s + "\n";
      init_scripts_[config.label] = std::move(joined);
    }
    // A page is ready to be served at once; the load events follow through the loop.
    post_impl([this, label = config.label] {
      page_load_from_backend(label, PageLoad::Started);
      page_load_from_backend(label, PageLoad::Finished);
    });
    return {};
  }
  Status window_op_impl(const std::string&, std::string_view, const Json&) override { return {}; }
  Status set_app_menu_impl(const std::vector<MenuItem>&) override { return {}; }
  Status create_tray_impl(const TraySpec& spec) override {
    if (!tray_available_) return std::unexpected("no status notifier host (VORREL_HEADLESS_TRAY=0)");
    std::lock_guard lock(mutex_);
    tray_ = spec;
    return {};
  }
  Status set_tray_menu_impl(const std::vector<MenuItem>& menu) override {
    std::lock_guard lock(mutex_);
    if (tray_) tray_->menu = menu;
    return {};
  }
  std::vector<Monitor> monitors_impl() const override {
    return {Monitor{"headless-0", 0, 0, 1920, 1080, 1.0}};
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
    return "var ws=null,queue=[],pending={},seq=0;"
           "function connect(){ws=new WebSocket((location.protocol==='https:'?'wss:':'ws:')+'//'"
           "+location.host+'/__vorrel/ws');"
           "ws.onopen=function(){var q=queue;queue=[];q.forEach(function(f){ws.send(f);});};"
           "ws.onmessage=function(e){var m;try{m=JSON.parse(e.data);}catch(x){return;}"
           "if(m.type==='event'){dispatch(m.name,m.payload);}else if(m.type==='res'){"
           "var p=pending[m.id];if(p){delete pending[m.id];if(m.ok)p[0](m.bytes!==undefined?"
           "bytes(m.bytes):m.result);else p[1](m.error);}}};"
           "ws.onclose=function(){var p=pending;pending={};Object.keys(p).forEach(function(k){"
           "p[k][1]('host connection closed');});ws=null;setTimeout(connect,400);};}"
           "function post(c,a){return new Promise(function(res,rej){var id=++seq;"
           "pending[id]=[res,rej];var f=JSON.stringify({id:id,type:'req',method:c,params:a});"
           "if(ws&&ws.readyState===1)ws.send(f);else queue.push(f);});}"
           "connect();";
  }
  void deliver_event_impl(const std::optional<std::string>& target, const std::string& name,
                          const Json& payload) override {
    const std::string body = dump(payload);
    const std::string page = R"({"type":"event","name":)" + dump(name) + R"(,"payload":)" + body + "}";
    std::string control = R"({"event":)" + dump(name) + R"(,"payload":)" + body;
    if (target) control += R"(,"target":)" + dump(*target);
    control += "}\n";
    std::lock_guard lock(mutex_);
    prune_peers();
    for (auto& p : pages_)
      if (!target || *target == p.label) p.out->send(page);
    for (auto& p : controls_) p.out->send(control);
  }

 private:
  static bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && value == v;
  }

  void prune_peers() {
    pages_.remove_if([](const Peer& p) { return p.out->closed(); });
    controls_.remove_if([](const Peer& p) { return p.out->closed(); });
  }

  // --- HTTP and WebSocket ---------------------------------------------------------------

  asio::awaitable<void> accept_http() {
    for (;;) {
      auto [ec, socket] = co_await http_acceptor_.async_accept(
          asio::make_strand(app().runtime().io()), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto ex = socket.get_executor();
      asio::co_spawn(ex, http_session(std::move(socket)), asio::detached);
    }
  }

  bool host_ok(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
  }
  bool origin_ok(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port_) ||
           origin == fmt::format("http://localhost:{}", port_);
  }

  http::response<http::string_body> respond(const http::request<http::string_body>& req) {
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(req.keep_alive());
    res.set(http::field::server, "vorrel-app");
    res.set("X-Content-Type-Options", "nosniff");
    if (!host_ok(req[http::field::host])) {
      res.result(http::status::misdirected_request);
      res.body() = "unknown host";
      res.prepare_payload();
      return res;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res.result(http::status::method_not_allowed);
      res.prepare_payload();
      return res;
    }
    std::string target(req.target());
    if (target == "/__vorrel/init.js") {
      std::lock_guard lock(mutex_);
      auto it = init_scripts_.find("main");
      res.result(it == init_scripts_.end() ? http::status::not_found : http::status::ok);
      res.set(http::field::content_type, "text/javascript");
      res.set(http::field::cache_control, "no-store");
      if (it != init_scripts_.end()) res.body() = it->second;
    } else {
      std::string error;
      auto asset = app_context::resolve_asset(context().assets, target, &error);
      if (!asset) {
        res.result(http::status::not_found);
        res.set(http::field::content_type, "text/plain");
        res.body() = error;
      } else {
        res.result(http::status::ok);
        res.set(http::field::content_type, asset->content_type);
        if (asset->content_type == "text/html") {
          res.set("Content-Security-Policy", context().csp_for_page(asset->path));
          res.set(http::field::cache_control, "no-store");
          // The window's initialisation scripts run before any script of the page.
          if (auto head = asset->body.find("<head>"); head != std::string::npos)
            asset->body.insert(head + 6, R"(<script src="/__vorrel/init.js"></script>)");
        }
        res.body() = std::move(asset->body);
      }
    }
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  asio::awaitable<void> http_session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1024 * 1024);
        stream.expires_after(std::chrono::minutes(2));
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        auto req = parser.release();
        if (websocket::is_upgrade(req)) {
          if (req.target() != "/__vorrel/ws" || !host_ok(req[http::field::host]) ||
              !origin_ok(req[http::field::origin])) {
            http::response<http::string_body> res{http::status::forbidden, req.version()};
            res.body() = "forbidden";
            res.prepare_payload();
            co_await http::async_write(stream, res, asio::use_awaitable);
            co_return;
          }
          stream.expires_never();
          co_await websocket_session(stream.release_socket(), std::move(req));
          co_return;
        }
        auto res = respond(req);
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!res.keep_alive()) break;
      }
    } catch (const std::exception&) {
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> websocket_session(tcp::socket socket,
                                          http::request<http::string_body> req) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket));
    ws->read_message_max(kMaxFrame);
    ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    try {
      co_await ws->async_accept(req, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    auto strand = Strand(ws->get_executor().target<Strand>() ? *ws->get_executor().target<Strand>()
                                                              : asio::make_strand(app().runtime().io()));
    auto out = std::make_shared<detail::FrameQueue<Strand>>(
        strand, [ws](const std::string& frame, std::function<void(bool)> done) {
          auto buf = std::make_shared<std::string>(frame);
          ws->text(true);
          ws->async_write(asio::buffer(*buf), [buf, done](beast::error_code ec, std::size_t) {
            done(!ec);
          });
        });
    // The page of this connection belongs to the main window: the label comes from the
    // connection, never from anything the page sends.
    const std::string label = "main";
    {
      std::lock_guard lock(mutex_);
      pages_.push_back({out, label});
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(n);
      handle_page_frame(label, text, out);
    }
    out->close();
  }

  void handle_page_frame(const std::string& label, const std::string& text,
                         const std::shared_ptr<detail::FrameQueue<Strand>>& out) {
    Json frame = Json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("type", "") != "req" || !frame.contains("method") ||
        !frame["method"].is_string())
      return;  // not a request: ignored
    Json id = frame.contains("id") ? frame["id"] : Json(nullptr);
    Json params = frame.contains("params") ? frame["params"] : Json::object();
    invoke_from_page(label, static_cast<int>(commands::Caller::Via::WebView),
                     frame["method"].get<std::string>(), std::move(params),
                     [out, id](bool ok, std::string body, bool bytes) {
                       std::string res = R"({"type":"res","id":)" + dump(id);
                       if (!ok)
                         res += R"(,"ok":false,"error":)" + body + "}";
                       else if (bytes)
                         res += R"(,"ok":true,"result":null,"bytes":")" + base64(body) + "\"}";
                       else
                         res += R"(,"ok":true,"result":)" + body + "}";
                       out->send(std::move(res));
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
    if (!ec) control_acceptor_->bind(local::endpoint(staging), ec);
    if (!ec && ::chmod(staging.c_str(), 0600) != 0) ec.assign(errno, boost::system::system_category());
    if (!ec && ::rename(staging.c_str(), path.c_str()) != 0)
      ec.assign(errno, boost::system::system_category());
    if (!ec) control_acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    ::unlink(staging.c_str());
    ::rmdir(tmpl.c_str());
    if (ec) return std::unexpected("control socket: " + ec.message());
    control_path_ = path;
    asio::co_spawn(control_acceptor_->get_executor(), accept_control(), asio::detached);
    return {};
  }

  asio::awaitable<void> accept_control() {
    for (;;) {
      auto [ec, socket] = co_await control_acceptor_->async_accept(
          asio::make_strand(app().runtime().io()), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto ex = socket.get_executor();
      asio::co_spawn(ex, control_session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> control_session(local::socket raw) {
    auto sock = std::make_shared<local::socket>(std::move(raw));
    Strand strand = *sock->get_executor().target<Strand>();
    auto out = std::make_shared<detail::FrameQueue<Strand>>(
        strand, [sock](const std::string& frame, std::function<void(bool)> done) {
          auto buf = std::make_shared<std::string>(frame);
          asio::async_write(*sock, asio::buffer(*buf),
                            [buf, done](boost::system::error_code ec, std::size_t) { done(!ec); });
        });
    {
      std::lock_guard lock(mutex_);
      controls_.push_back({out, ""});
    }
    std::string buffer;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(
          *sock, asio::dynamic_buffer(buffer, kMaxControlLine), '\n',
          asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty()) handle_control_line(line, out);
    }
    out->close();
  }

  void handle_control_line(const std::string& line,
                           const std::shared_ptr<detail::FrameQueue<Strand>>& out) {
    Json req = Json::parse(line, nullptr, false);
    Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
    auto answer = [out, id](bool ok, const std::string& body) {
      out->send(R"({"id":)" + dump(id) + (ok ? R"(,"ok":true,"result":)" : R"(,"ok":false,"error":)") +
                body + "}\n");
    };
    if (!req.is_object()) return answer(false, dump("request is not a JSON object"));
    if (req.contains("invoke")) {
      if (!req["invoke"].is_string()) return answer(false, dump("invoke must name a command"));
      Json args = req.contains("args") ? req["args"] : Json::object();
      std::string label = req.value("window", std::string("main"));
      invoke_from_page(label, static_cast<int>(commands::Caller::Via::Control),
                       req["invoke"].get<std::string>(), std::move(args),
                       [answer](bool ok, std::string body, bool bytes) {
                         answer(ok, bytes ? dump(Json{{"bytes", base64(body)}}) : body);
                       });
      return;
    }
    if (!req.contains("inject") && !req.contains("query"))
      return answer(false, dump("unknown request: expected invoke, inject or query"));
    auto posted = run_on_main([this, req, answer] {
      auto result = req.contains("inject") ? inject(req) : query(req);
      if (result) answer(true, dump(*result));
      else answer(false, dump(result.error()));
    });
    if (!posted) answer(false, dump(posted.error()));
  }

  std::expected<Json, std::string> inject(const Json& req) {
    const std::string what = req.value("inject", "");
    if (what == "window") {
      const std::string label = req.value("label", "main");
      const std::string kind = req.value("kind", "");
      if (!window(label)) return std::unexpected("window not found: " + label);
      WindowEvent ev{WindowEvent::Kind::Resized};
      if (kind == "close_requested") ev.kind = WindowEvent::Kind::CloseRequested;
      else if (kind == "focused") ev = {WindowEvent::Kind::Focused, req.value("focused", true)};
      else if (kind == "resized") {
        ev.kind = WindowEvent::Kind::Resized;
        update_model(label, [&](WindowState& w) {
          w.width = req.value("width", w.width);
          w.height = req.value("height", w.height);
        });
      } else if (kind == "moved") {
        ev.kind = WindowEvent::Kind::Moved;
        update_model(label, [&](WindowState& w) {
          w.x = req.value("x", w.x);
          w.y = req.value("y", w.y);
        });
      } else if (kind == "scale_factor_changed") ev.kind = WindowEvent::Kind::ScaleFactorChanged;
      else return std::unexpected("unknown window event kind: " + kind);
      window_event_from_backend(label, ev);
      return Json(nullptr);
    }
    if (what == "tray_menu") {
      if (!has_tray()) return std::unexpected("no tray icon");
      tray_menu_event_from_backend(req.value("item", ""));
      return Json(nullptr);
    }
    if (what == "tray_icon") {
      if (!has_tray()) return std::unexpected("no tray icon");
      const std::string kind = req.value("kind", "click");
      TrayIconEvent ev;
      ev.button = req.value("button", "Left");
      if (kind == "double_click") ev.kind = TrayIconEvent::Kind::DoubleClick;
      else if (kind == "enter") ev.kind = TrayIconEvent::Kind::Enter;
      else if (kind == "move") ev.kind = TrayIconEvent::Kind::Move;
      else if (kind == "leave") ev.kind = TrayIconEvent::Kind::Leave;
      tray_icon_event_from_backend(ev);
      return Json(nullptr);
    }
    if (what == "app_menu") {
      menu_event_from_backend(req.value("item", ""));
      return Json(nullptr);
    }
    if (what == "deep_link") {
      if (!req.contains("urls") || !req["urls"].is_array())
        return std::unexpected("deep_link needs a list of urls");
      app().emitter().emit("deep-link://new-url", req["urls"]);
      return Json(nullptr);
    }
    if (what == "second_instance") {
      std::vector<std::string> args;
      for (const auto& a : req.value("args", Json::array()))
        if (a.is_string()) args.push_back(a.get<std::string>());
      if (handlers().second_instance) handlers().second_instance(args, req.value("cwd", ""));
      return Json(nullptr);
    }
    return std::unexpected("unknown injection: " + what);
  }

  std::expected<Json, std::string> query(const Json& req) {
    const std::string what = req.value("query", "");
    if (what == "windows") {
      Json out = Json::array();
      for (const auto& l : window_labels())
        if (auto w = window(l)) out.push_back(window_state_to_json(*w));
      return out;
    }
    if (what == "tray") {
      std::lock_guard lock(mutex_);
      if (!tray_) return Json{{"exists", false}};
      return Json{{"exists", true},
                  {"id", tray_->id},
                  {"tooltip", tray_->tooltip},
                  {"menu", menu_to_json(tray_->menu)}};
    }
    if (what == "menu") return menu_to_json(app_menu());
    if (what == "monitors") {
      Json out = Json::array();
      for (const auto& m : monitors())
        out.push_back({{"name", m.name}, {"x", m.x}, {"y", m.y}, {"width", m.width},
                       {"height", m.height}, {"scale", m.scale}});
      return out;
    }
    if (what == "server") return Json{{"url", fmt::format("http://127.0.0.1:{}/", port_)}};
    return std::unexpected("unknown query: " + what);
  }

  tcp::acceptor http_acceptor_;
  std::optional<local::acceptor> control_acceptor_;
  std::string control_path_;
  std::uint16_t port_ = 0;
  bool tray_available_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> init_scripts_;
  std::list<Peer> pages_;
  std::list<Peer> controls_;
  std::optional<TraySpec> tray_;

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
  return shell;
}

}  // namespace vorrel::platform
