#include "app/shell_events.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent_cli/serve.hpp"
#include "app/exit_flush.hpp"
#include "app/host_runtime.hpp"
#include "app/host_state.hpp"
#include "app/main_window.hpp"
#include "app/pending_quit.hpp"
#include "app/run_events.hpp"
#include "app/setup.hpp"
#include "app/skin_links.hpp"
#include "automations/automation_runner.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/results/desktop.hpp"
#include "core/results/diagnostics.hpp"
#include "core/temp_area.hpp"
#include "desktop/pet_window.hpp"
#include "desktop/tray.hpp"
#include "diagnostics/support_archive.hpp"
#include "mirror/host.hpp"
#include "platform/page_downloads.hpp"
#include "session_api/cli_client.hpp"
#include "session_manager/registry/manager.hpp"
#include "ssh_remote/masters.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib";

// A quit asked for by the user: the front end is told and has the grace period to finish.
void begin_quit(App& app) {
  pending_quit::ask(app);
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::DoubleClick && event.button == "Left")
    show_main_window(app);
}

void on_tray_menu_event(App& app, const std::string& id) {
  static const char* handled[] = {"quit",        "open_app",     "new_chat",
                                  "more_doctor", "more_account", "more_settings"};
  const bool session = id.starts_with("session:");
  if (!session && std::find(std::begin(handled), std::end(handled), id) == std::end(handled))
    return;
  show_main_window(app);
  auto& e = app.emitter();
  if (id == "quit") {
    begin_quit(app);
  } else if (id == "new_chat") {
    e.emit(core::events::kTrayNewChat);
  } else if (id == "more_doctor") {
    e.emit(core::events::kTrayOpenDoctor);
  } else if (id == "more_account") {
    e.emit(core::events::kTrayOpenSettings, {.section = "account"});
  } else if (id == "more_settings") {
    e.emit(core::events::kTrayOpenSettings, {});
  } else if (session) {
    e.emit(core::events::kTrayOpenSession, {.session_id = id.substr(8)});
  }
}

// Application menu events: the close item, and the Quit item (Ctrl+Q), which goes through the
// pending quit like the tray's quit item.
void on_app_menu_event(App& app, const std::string& id) {
  auto* shell = platform::shell_of(app);
  if (!shell) return;
  if (id == "app-quit") {
    begin_quit(app);
    return;
  }
  if (id != "close-tab-or-window" && !id.starts_with("close-tab-or-window-")) return;
  std::string target;
  for (const auto& label : shell->window_labels())
    if (shell->is_focused(label).value_or(false)) {
      target = label;
      break;
    }
  if (target.empty()) {
    if (!shell->window("main")) return;
    target = "main";
  }
  if (target == "main")
    app.emitter().emit(core::events::kCloseTabOrWindow);
  else if (target == "pet")
    (void)pet_window::hide_pet_window(app);
  else
    (void)shell->close(target);
}

void on_window_event(App& app, const std::string& label, const platform::WindowEvent& event,
                     bool& prevent_close) {
  using Kind = platform::WindowEvent::Kind;
  if (label == "pet" && event.kind == Kind::CloseRequested) {
    prevent_close = true;
    (void)pet_window::hide_pet_window(app);
    return;
  }
  if (label == "pet") {
    pet_window::on_pet_window_event(app, event);
    return;
  }
  if (label != "main") return;
  switch (event.kind) {
    case Kind::Resized:
      schedule_window_state_save(app);
      break;
    case Kind::Moved:
    case Kind::ScaleFactorChanged:
      enforce_main_min_size(app);
      schedule_window_state_save(app);
      break;
    case Kind::Focused:
      logging::info(kLogTarget, "main window focused transition",
                    {logging::field("focused", event.focused),
                     logging::field("app_active", platform::shell_of(app)->app_is_active())});
      break;
    case Kind::CloseRequested: {
      const auto settings = load_shell_settings();
      const bool keep = settings.close_to_tray ||
                        (settings.keep_tray_for_schedules && automation_runner::any_enabled());
      prevent_close = true;
      // Hiding needs a tray icon to come back from; without one the close becomes a quit.
      if (keep && app.states().get<TrayState>()) {
        tray::hide_main_to_tray(app, false);
      } else {
        save_window_state(app);
        begin_quit(app);
      }
      break;
    }
    case Kind::Destroyed:
      break;
  }
}

void on_second_instance(App& app, std::vector<std::string> args, std::string) {
  auto request = session_api::parse_cli_args(args);
  if (session_api::is_client_request(request)) return;
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end()) {
    automation_runner::relay_second_instance(app);
    return;
  }
  if (auto urls = opened_urls(args); !urls.empty())
    return on_open_urls(app, urls, automation_runner::fire_due_schedules_mode({}));
  if (take_skin_import_from_args(app, args) != TakeOutcome::Skipped) show_main_window(app);
}

}  // namespace

// What the event loop does at exit: the record says the host shut down cleanly.
void on_exit(App& app) {
  // A visible pet's place survives the restart.
  pet_window::save_window_geometry(app);
  host_runtime::mark_shutdown();
  // What waits in memory for a timer (a reply past its last checkpoint, the journals' coalesced
  // writes, a window-state save) reaches the files before the host ends.
  run_exit_flushers(app);
  // A bundle still packing must not run on into what the exit tears down.
  if (!support_bundle::stop_packings(support_bundle::kQuitPackingWait))
    logging::warn("vorrel_app_lib::lib", "bundle packing still running at exit");
  serve::shutdown();  // the agent server this application started must not outlive it
  ssh_remote::masters::end_all_masters();  // nor the ssh master connections it opened
  if (auto mirror = app.states().get<MirrorHost>()) mirror->stop();
  platform::page_downloads::clear();  // the offered files are the host's alone
  core::temp_area::remove_own();      // and so is everything in its temporary folder
  logging::info("vorrel_app_lib::lib", "host exiting",
                {logging::field("status", host_state().exit_status.load())});
  logging::flush();
}

platform::Handlers shell_handlers(App& app, const std::vector<std::string>& args) {
  platform::Handlers h;
  h.setup = [&app, args] { return setup(app, args); };
  h.window_event = [&app](const std::string& label, const platform::WindowEvent& e, bool& prevent) {
    on_window_event(app, label, e, prevent);
  };
  h.menu_event = [&app](const std::string& id) { on_app_menu_event(app, id); };
  h.tray_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  h.tray_icon_event = [&app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  h.second_instance = [&app](std::vector<std::string> a, std::string cwd) {
    on_second_instance(app, std::move(a), std::move(cwd));
  };
  h.run_event = [&app](platform::RunEvent event, int) {
    if (event == platform::RunEvent::Exit) on_exit(app);
    if (event == platform::RunEvent::Reopen) show_main_window(app);
  };
  return h;
}

}  // namespace vorrel::lib
