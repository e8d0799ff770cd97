#pragma once
// The headless shell's one class, whose parts live in three files: the backend and its window
// model (headless_shell.cpp), the page server with the page's WebSocket (page_server.cpp) and the
// control channel (control_channel.cpp).
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/detail/base64.hpp>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/net/local_listener.hpp"
#include "core/net/server.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::headless_shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using local = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::headless";

inline std::string dump(const Json& j) {
  return core::json::compact(j);
}

inline std::string base64(const std::string& bytes) {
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

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(App& app, app_context::AppContext context)
      : Shell(app, std::move(context)), tray_available_(!env_is("VORREL_HEADLESS_TRAY", "0")) {}

  Status start();

  // Once setup has run (windows built, commands attached): control connections made meanwhile
  // wait in the listen queue, and the link is printed only now, so that nothing reaches a shell
  // that cannot answer yet.
  void open_channels();

  ~HeadlessShell() override;

  std::string_view backend() const override { return "headless"; }
  bool driven() const { return control_listener_ != nullptr; }

 protected:
  Status build_window_impl(const WindowConfig& config,
                           const std::vector<std::string>& init_scripts) override;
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
  Status send_to_pages(const std::string& label, const std::string& frame);
  Status set_app_menu_impl(const std::vector<MenuItem>&) override { return {}; }
  Status create_tray_impl(const TraySpec& spec) override;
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
  void post_impl(std::function<void()> job) override;
  void loop_impl() override;
  void quit_impl() override {
    std::lock_guard lock(queue_mutex_);
    quit_ = true;
    queue_cv_.notify_all();
  }
  // The embedded page transport, read once at start.
  std::string transport_script() const override { return transport_; }
  void deliver_event_impl(const std::optional<std::string>& target, std::string_view name,
                          std::string_view body) override;

 private:
  static bool env_is(const char* name, std::string_view value) {
    const char* v = std::getenv(name);
    return v && value == v;
  }

  // The port of the last launch when it is free, so that pages still open find the host again
  // (their origin, storage and reconnect cookie stay the same); else any free one. The record
  // then names this launch's port and its reconnect credential, beside those of the last ones.
  Status listen();

  std::string link() const;
  // The page of a window other than the main one: its own address with its own token.
  std::string window_link(const WindowState& w) const;
  // The window whose token the request carries in `window`, if any.
  std::optional<std::string> window_of(const core::net::HttpRequest& req) const;

  // --- HTTP and WebSocket ---------------------------------------------------------------

  bool host_ok(std::string_view host) const;
  bool origin_ok(std::string_view origin) const;
  bool token_in_query(const core::net::HttpRequest& req) const;
  bool token_in_cookie(const core::net::HttpRequest& req) const;
  std::string_view resume_cookie(const core::net::HttpRequest& req) const;
  // A page of this or one of the last launches on this port, coming back.
  bool resumes(const core::net::HttpRequest& req) const;
  // This launch's secret and reconnect credential, both out of the page scripts' reach.
  void set_cookies(core::net::HttpResponse& res) const;

  // Every request needs the launch's secret, from the link or from the cookie the first load of
  // the link set; without it nothing is served and nothing runs.
  core::net::Outcome route(const core::net::HttpRequest& req);

  core::net::HttpResponse serve(const std::string& path, const std::string& label,
                                const std::string& window_token);

  // The page of a connection belongs to the window whose token opened it (the main window's
  // without one): the label comes from the connection, never from anything the page sends.
  core::net::WsHandlers page_handlers(std::string label);

  void handle_page_frame(const std::string& label, const std::string& text,
                         const std::shared_ptr<core::net::WsConnection>& out);

  // --- control channel --------------------------------------------------------------------

  Status start_control(const std::string& path);

  // Hands each control connection to its own session, from now on.
  void accept_control();

  // Reads and drops the rest of an over-long line; what follows its newline stays in `buffer`.
  static asio::awaitable<bool> skip_to_line_end(local::socket& sock, std::string& buffer);

  asio::awaitable<void> control_session(local::socket raw);

  void handle_control_line(const std::string& line,
                           const std::shared_ptr<detail::FrameQueue<Strand>>& out);

  std::expected<Json, std::string> inject(const Json& req);

  std::expected<Json, std::string> inject_window(const Json& req);

  // {"monitors":[{"name","x","y","width","height","scale","workArea":{"x","y","width","height"}}]}
  std::expected<Json, std::string> inject_monitors(const Json& req);

  std::expected<Json, std::string> inject_tray_icon(const Json& req);

  std::expected<Json, std::string> query(const Json& req);

  std::unique_ptr<core::net::Server> server_;
  std::string secret_;
  std::string resume_;  // this launch's reconnect credential
  std::string transport_;
  page_resume::Record resume_record_;
  std::unique_ptr<core::net::LocalListener> control_listener_;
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

}  // namespace vorrel::platform::headless_shell
