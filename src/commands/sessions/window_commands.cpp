#include "commands/sessions/window_commands.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "core/app.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"

namespace vorrel::commands::session_p1 {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

WindowPort shell_port(platform::Shell& shell) {
  WindowPort port;
  port.exists = [&shell](const std::string& label) { return shell.window(label).has_value(); };
  // The shell has no retitle operation yet: an open window keeps the title it was built with.
  port.set_title = [](const std::string&, const std::string&) {};
  port.show = [&shell](const std::string& label) { (void)shell.show(label); };
  port.unminimize = [&shell](const std::string& label) { (void)shell.unminimize(label); };
  port.focus = [&shell](const std::string& label) { (void)shell.set_focus(label); };
  port.build = [&shell](const SessionWindowSpec& spec) -> std::expected<void, std::string> {
    platform::WindowConfig config;
    config.label = spec.label;
    config.url = spec.url;
    config.title = spec.title;
    config.width = kSessionWindowWidth;
    config.height = kSessionWindowHeight;
    config.min_width = kSessionWindowMinWidth;
    config.min_height = kSessionWindowMinHeight;
    return shell.build_window(config, {}, nullptr);
  };
  return port;
}

}  // namespace

std::expected<SessionWindowSpec, std::string> session_window_spec(
    std::string_view session_id, const std::optional<std::string>& title) {
  const std::string_view id = core::text::trim_unicode(session_id);
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_label_char))
    return std::unexpected(std::string("invalid session id for window label"));
  SessionWindowSpec spec;
  spec.label = "session-" + std::string(id);
  spec.url = "index.html#/session/" + std::string(id);
  const std::string_view shown = title ? core::text::trim_unicode(*title) : std::string_view();
  spec.title = shown.empty() ? std::string(product::kName)
                             : std::string(product::kName) + " · " + std::string(shown);
  return spec;
}

std::expected<void, std::string> open_session_window(const WindowPort& port,
                                                     const SessionWindowSpec& spec) {
  if (port.exists(spec.label)) {
    port.set_title(spec.label, spec.title);
    port.show(spec.label);
    port.unminimize(spec.label);
    port.focus(spec.label);
    return {};
  }
  if (auto built = port.build(spec); !built)
    return std::unexpected("open session window: " + built.error());
  return {};
}

Result open_session_window_command(App& app, OpenSessionWindowArgs a) {
  auto spec = session_window_spec(a.session_id, a.title);
  if (!spec) return std::unexpected(spec.error());
  platform::Shell* shell = app.shell();
  if (!shell) return std::unexpected(std::string("open session window: no window shell"));
  auto run = [shell, spec = *spec] { return open_session_window(shell_port(*shell), spec); };
  if (shell->on_main_thread()) {
    if (auto opened = run(); !opened) return std::unexpected(opened.error());
    return Json(nullptr);
  }
  // Windows are made on the main thread; this caller waits for it there.
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = done->get_future();
  if (auto queued = shell->run_on_main([done, run] { done->set_value(run()); }); !queued)
    return std::unexpected("open session window: " + queued.error());
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(std::string("open session window: the window shell did not answer"));
  if (auto opened = answer.get(); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace vorrel::commands::session_p1
