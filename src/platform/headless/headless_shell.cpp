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
#include "platform/headless/headless_shell_impl.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/headless/page_transport.hpp"
#include "platform/page_downloads.hpp"

namespace vorrel::platform {

namespace headless_shell {

Status HeadlessShell::start() {
  auto secret = core::net::random_secret(32);
  if (!secret) return std::unexpected("headless shell: " + secret.error());
  secret_ = std::move(*secret);
  auto resume = core::net::random_secret(32);
  if (!resume) return std::unexpected("headless shell: " + resume.error());
  resume_ = std::move(*resume);
  auto transport = page_transport_script(context().assets);
  if (!transport) return std::unexpected("headless shell: " + transport.error());
  transport_ = std::move(*transport);
  auto ok = listen();
  if (!ok) return ok;

  if (const char* path = std::getenv("VORREL_CONTROL_SOCKET"); path && *path) {
    auto ok = start_control(path);
    if (!ok) return ok;
  }
  return {};
}

void HeadlessShell::open_channels() {
  if (control_listener_) accept_control();
  // The secret appears only here, inside the link; the log gets the address alone.
  std::printf("vorrel-app: serving %s\n", link().c_str());
  std::fflush(stdout);
  logging::info(kLogTarget, "headless shell serving",
                {logging::field("url", fmt::format("http://127.0.0.1:{}/", port_))});
}

HeadlessShell::~HeadlessShell() {
  if (server_) server_->stop();
  control_listener_.reset();  // stops accepting and removes the socket
}

Status HeadlessShell::build_window_impl(const WindowConfig& config,
                                        const std::vector<std::string>& init_scripts) {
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

Status HeadlessShell::send_to_pages(const std::string& label, const std::string& frame) {
  std::lock_guard lock(mutex_);
  for (auto& p : pages_)
    if (p.label == label) p.connection->send(frame);
  return {};
}

Status HeadlessShell::create_tray_impl(const TraySpec& spec) {
  if (!tray_available_) return std::unexpected("no status notifier host (VORREL_HEADLESS_TRAY=0)");
  std::lock_guard lock(mutex_);
  tray_ = spec;
  return {};
}

void HeadlessShell::post_impl(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
  }
  queue_cv_.notify_one();
}

void HeadlessShell::loop_impl() {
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

void HeadlessShell::deliver_event_impl(const std::optional<std::string>& target,
                                       std::string_view name, std::string_view body) {
  std::lock_guard lock(mutex_);
  // Each frame is written only for a peer that takes it.
  std::optional<std::string> page;
  for (auto& p : pages_) {
    if (target && *target != p.label) continue;
    if (!page) {
      page.emplace(R"({"type":"event","name":)");
      core::json::append_string(*page, name);
      page->append(R"(,"payload":)").append(body).append("}");
    }
    p.connection->send(*page);
  }
  if (controls_.empty()) return;
  std::string control;
  control.reserve(name.size() + body.size() + 48);
  control.append(R"({"event":)");
  core::json::append_string(control, name);
  control.append(R"(,"payload":)").append(body);
  if (target) core::json::append_string(control.append(R"(,"target":)"), *target);
  control.append("}\n");
  for (auto it = controls_.begin(); it != controls_.end(); ++it)
    it->out->send(std::next(it) == controls_.end() ? std::move(control) : control);
}

}  // namespace headless_shell

using headless_shell::HeadlessShell;

std::expected<std::unique_ptr<Shell>, std::string> make_headless_shell(
    App& app, app_context::AppContext context) {
  auto shell = std::make_unique<HeadlessShell>(app, std::move(context));
  auto ok = shell->start();
  if (!ok) return std::unexpected(ok.error());
  child_views::install(headless_views::make(*shell, shell->driven()));
  return shell;
}

}  // namespace vorrel::platform
