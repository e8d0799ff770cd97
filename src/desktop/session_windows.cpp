/*
 * Opens session windows and the theme editor and brings the main window forward. The window logic
 * talks to a WindowPort, a set of callbacks that shell_port binds to the real shell. The command
 * functions prepare their input on the calling thread, then on_main_with_port runs the job on the
 * shell's main thread and waits for its answer. A window is recognised by its label, so opening
 * one that exists raises it instead of building a second.
 */
#include "desktop/session_windows.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "core/app.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "desktop/tray.hpp"
#include "desktop/tray_i18n.hpp"
#include "platform/shell.hpp"
#include "settings/file.hpp"

namespace vorrel::session_windows {
namespace {

// Compares plain ASCII ranges, so the result doesn't depend on the locale and every byte of a
// non-ASCII character is refused.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A window that exists comes forward: restored, shown and focused.
void bring_forward(const WindowPort& port, const std::string& label) {
  port.unminimize(label);
  port.show(label);
  port.focus(label);
}

// The callbacks hold a reference to the shell, so the port must not outlive it. Failures to show,
// focus, restore or retitle are dropped; only the two build callbacks pass an error on.
WindowPort shell_port(platform::Shell& shell) {
  WindowPort port;
  port.exists = [&shell](const std::string& label) { return shell.window(label).has_value(); };
  port.set_title = [&shell](const std::string& label, const std::string& title) {
    (void)shell.set_title(label, title);
  };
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
  port.geometry = [&shell](const std::string& label) { return shell.window(label); };
  port.build_window = [&shell](const platform::WindowConfig& config,
                               std::vector<std::string> scripts) {
    return shell.build_window(config, std::move(scripts), nullptr);
  };
  return port;
}

}  // namespace

std::expected<SessionWindowSpec, std::string> session_window_spec(
    std::string_view session_id, const std::optional<std::string>& title) {
  const std::string_view id = core::text::trim_unicode(session_id);
  // The id goes into the label and the URL without escaping, which works because only letters,
  // digits, '-' and '_' get through. " ab-1 " is trimmed and gives "session-ab-1", while "a/b" and
  // blank text are refused.
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_label_char))
    return std::unexpected(std::string("invalid session id for window label"));
  SessionWindowSpec spec;
  spec.label = "session-" + std::string(id);
  spec.url = "index.html#/session/" + std::string(id);
  const std::string_view shown = title ? core::text::trim_unicode(*title) : std::string_view();
  // A missing or blank title leaves just the product name, without the separator.
  spec.title = shown.empty() ? std::string(product::kName)
                             : std::string(product::kName) + " · " + std::string(shown);
  return spec;
}

std::expected<void, std::string> open_session_window(const WindowPort& port,
                                                     const SessionWindowSpec& spec) {
  // An existing window keeps its page and gets the new title, as the session may have been renamed
  // since it was opened.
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

namespace {

// Runs `job` with the shell's window port on the main thread and waits for its answer there.
commands::Answer<std::nullptr_t> on_main_with_port(
    App& app, std::string_view what,
    std::function<std::expected<void, std::string>(const WindowPort&)> job) {
  platform::Shell* shell = platform::shell_of(app);
  if (!shell) return std::unexpected(std::string(what) + ": no window shell");
  auto run = [shell, job = std::move(job)] { return job(shell_port(*shell)); };
  // On the main thread the job runs directly. Queueing it and then waiting would block the very
  // thread that has to run it.
  if (shell->on_main_thread()) {
    if (auto done = run(); !done) return std::unexpected(done.error());
    return nullptr;
  }
  // Shared with the queued closure, which may run after this call has given up waiting and
  // returned; a promise on the stack would be gone by then.
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = done->get_future();
  if (auto queued = shell->run_on_main([done, run] { done->set_value(run()); }); !queued)
    return std::unexpected(std::string(what) + ": " + queued.error());
  // Giving up after ten seconds doesn't cancel the job. It can still run later, so an error here
  // doesn't prove that no window was opened.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(std::string(what) + ": the window shell did not answer");
  if (auto got = answer.get(); !got) return std::unexpected(got.error());
  return nullptr;
}

}  // namespace

commands::Answer<std::nullptr_t> open_session_window_command(App& app, OpenSessionWindowArgs a) {
  // The id is checked before the shell is looked up, so a bad id gives its own error even without
  // a shell. The spec is then copied into the job, which may outlast this call.
  auto spec = session_window_spec(a.session_id, a.title);
  if (!spec) return std::unexpected(spec.error());
  return on_main_with_port(app, "open session window", [spec = *spec](const WindowPort& port) {
    return open_session_window(port, spec);
  });
}

std::expected<void, std::string> focus_main_window(const WindowPort& port) {
  if (!port.exists("main")) return std::unexpected(std::string("main window not found"));
  bring_forward(port, "main");
  return {};
}

std::string boot_script(const BootValues& v, bool theme_editor_shell) {
  auto quoted = [](const std::string& text) {
    // JSON quoting turns the text into a valid script literal, and `replace` keeps invalid UTF-8
    // from throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  auto global = [&](const char* name, const std::string& value) {
    // The name is inserted unquoted, so it has to be a plain literal as in the calls below. The
    // property can be neither reassigned nor redefined with another value, so page code sees the
    // boot value throughout.
    return std::string("Object.defineProperty(window,\"") + name + "\",{value:" + quoted(value) +
           ",writable:false,configurable:false});";
  };
  std::string attrs = "d.setAttribute(\"data-theme\"," + quoted(v.theme) +
                      ");d.setAttribute(\"lang\"," + quoted(v.document) + ");";
  if (theme_editor_shell) attrs += "d.setAttribute(\"data-theme-editor-shell\",\"1\");";
  // The globals are defined before the root element is looked up, so they exist even when there is
  // no element to carry the attributes.
  return "(function(){try{" + global("__VORREL_BOOT_THEME__", v.theme) +
         global("__VORREL_BOOT_LOCALE__", v.locale) + global("__VORREL_BOOT_OS_LANG__", v.os_lang) +
         "var d=document.documentElement;if(d){" + attrs + "}}catch(e){}})();";
}

BootValues boot_values() {
  const auto settings = store::load_settings();
  // The saved locale selects the language entry, which supplies both the locale and the document
  // language. The system locale is passed separately and doesn't depend on that setting.
  const auto& language = tray_i18n::kLanguages[tray_i18n::resolve_ui_language(settings.locale)];
  return {tray::resolved_theme(settings.theme), language.locale, tray_i18n::detect_system_locale(),
          language.document};
}

std::expected<void, std::string> open_theme_editor_window(const WindowPort& port,
                                                          const std::string& script) {
  const std::string label = "theme-editor";
  // An open editor is only raised; the script is used for a new window alone.
  if (port.exists(label)) {
    bring_forward(port, label);
    return {};
  }
  platform::WindowConfig config;
  config.label = label;
  config.url = "index.html#/theme-editor";
  config.title = product::kName;
  config.width = kThemeEditorWidth;
  config.height = kThemeEditorHeight;
  config.min_width = kThemeEditorMinWidth;
  config.min_height = kThemeEditorMinHeight;
  config.center = true;
  // At the main window's top-right corner, inset by 16 logical pixels; left where the shell puts
  // it when the main window's place is unknown.
  if (auto main = port.geometry ? port.geometry("main") : std::nullopt) {
    // Right-aligned inside the main window: for one at x 100 and 1200 wide, an editor 400 wide
    // would go to 100 + 1200 - 400 - 16 = 884. If the main window is too narrow for that, the left
    // edges line up instead.
    config.x = std::max(main->x, main->x + main->width - kThemeEditorWidth - 16);
    config.y = main->y + 16;
    config.center = false;
  }
  if (auto built = port.build_window(config, {script}); !built)
    return std::unexpected("theme editor window: " + built.error());
  return {};
}

commands::Answer<std::nullptr_t> open_theme_editor_window_command(App& app) {
  // Settings are read and the script is built before the job is queued, so the job carries a
  // finished string.
  const auto script = boot_script(boot_values(), true);
  return on_main_with_port(app, "theme editor window", [script](const WindowPort& port) {
    return open_theme_editor_window(port, script);
  });
}

commands::Answer<std::nullptr_t> focus_main_window_command(App& app) {
  // Checked here so that a missing shell gives the same message as a missing main window, not the
  // "no window shell" text of on_main_with_port.
  if (!platform::shell_of(app)) return std::unexpected(std::string("main window not found"));
  return on_main_with_port(app, "focus main window",
                           [](const WindowPort& port) { return focus_main_window(port); });
}

}  // namespace vorrel::session_windows
