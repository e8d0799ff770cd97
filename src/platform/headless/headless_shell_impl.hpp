#pragma once
// The headless backend: its window model (tray, badge, cursor, monitors) and main-thread loop,
// behind a lock of its own. It owns the page server and, when it is driven, the control channel,
// and hands each what it uses when it makes them; the answers to the control channel's
// injections and queries are the backend's.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/headless/control_channel.hpp"
#include "platform/headless/page_server.hpp"
#include "platform/headless/reply_text.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::headless_shell {

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(App& app, app_context::AppContext context)
      : Shell(app, std::move(context)), tray_available_(!env_is("VORREL_HEADLESS_TRAY", "0")) {}

  // The rest of the making: the page server, and with VORREL_CONTROL_SOCKET the control
  // channel, each handed what it uses.
  Status start();

  // Once setup has run (windows built, commands attached): control connections made meanwhile
  // wait in the listen queue, and the link is printed only now, so that nothing reaches a shell
  // that cannot answer yet.
  void open_channels();

  ~HeadlessShell() override;

  std::string_view backend() const override { return "headless"; }
  bool driven() const { return control_ != nullptr; }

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
  Status send_to_pages(const std::string& label, const std::string& frame) {
    pages_->send_to_window(label, frame);
    return {};
  }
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

  // A page's or the control channel's command, through the application's dispatch.
  auto invoker(Channel channel) {
    return [this, channel](const std::string& label, std::string command, Json args, Reply reply) {
      invoke_from_page(label, channel, std::move(command), std::move(args), std::move(reply));
    };
  }

  // --- the control channel's requests (on the main thread) --------------------------------

  std::expected<Json, std::string> inject(const Json& req);

  std::expected<Json, std::string> inject_window(const Json& req);

  // {"monitors":[{"name","x","y","width","height","scale","workArea":{"x","y","width","height"}}]}
  std::expected<Json, std::string> inject_monitors(const Json& req);

  std::expected<Json, std::string> inject_tray_icon(const Json& req);

  std::expected<Json, std::string> query(const Json& req);

  std::string transport_;
  const bool tray_available_;
  std::unique_ptr<PageServer> pages_;
  std::unique_ptr<ControlChannel> control_;  // only when driven

  mutable std::mutex mutex_;
  std::optional<TraySpec> tray_;
  std::string tray_title_;
  std::optional<std::pair<double, double>> cursor_;
  std::optional<std::vector<Monitor>> monitors_;
  std::optional<std::int64_t> badge_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

}  // namespace vorrel::platform::headless_shell
