#include "app/lib.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "agent_cli/serve.hpp"
#include "app/exit_flush.hpp"
#include "app/host_runtime.hpp"
#include "app/services.hpp"
#include "app/shell_events.hpp"
#include "app/signals.hpp"
#include "app/usage.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/thread.hpp"
#include "diagnostics/redact.hpp"
#include "media/image_thumb.hpp"
#include "mirror/host.hpp"
#include "platform/app_context.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "remote_im/app_sessions.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/channels/builtin.hpp"
#include "remote_im/im_commands.hpp"
#include "remote_im/state.hpp"
#include "session_api/cli_client.hpp"
#include "session_api/http_api.hpp"
#include "session_api/send_step.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/interrupt_heal.hpp"
#include "settings/secrets_keychain.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_presets.hpp"
#include "ssh_remote/masters.hpp"
#include "store/data_root.hpp"
#include "store/fork.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::lib";
constexpr std::chrono::seconds kChildrenGrace{2};
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// A second launch hands its request to the running instance here, before it touches any
// record, lease or journal. Nothing when this process is the relay (it then ends with `exit`).
struct InstanceClaim {
  std::unique_ptr<platform::SingleInstance> instance;
  std::optional<int> exit;
};

InstanceClaim claim_single_instance(const std::vector<std::string>& args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec).string();
  auto acquired = platform::SingleInstance::acquire(store::app_data_root().string(), args, cwd);
  if (!acquired) {
    std::fprintf(stderr, "vorrel-app: single instance: %s\n", acquired.error().c_str());
    return {nullptr, 1};
  }
  if (std::holds_alternative<platform::SingleInstance::Relayed>(*acquired)) return {nullptr, 0};
  return {std::move(std::get<0>(*acquired)), std::nullopt};
}

void prepare_host() {
  (void)store::ensure_data_dirs();
  skin_presets::sweep_staging();
  logging::init(store::app_data_root() / "logs");
  services::install_settings_migration_sync();
  secrets::set_keychain_backend(secrets::platform_keychain());
  // Every log line is masked by the values of the saved keys and tokens from here on.
  logging::set_secret_source([] { return audit_ledger::known_secrets(); });
  host_runtime::record_startup();
  for (const auto& id : host_runtime::dirty_lease_session_ids())
    (void)turn_interrupt::heal_after_unclean_exit(id);
  if (const std::size_t removed = store::remove_unlisted_fork_leftovers(); removed > 0)
    logging::info(kLogTarget, "removed the folders of forks cut short before their first write",
                  {logging::field("count", removed)});
  ssh_remote::masters::end_all_masters();  // left running by an instance that did not exit
  // An agent server an instance killed before it could stop it stops listening now, not when the
  // page first asks for its state; proving and ending it may wait, so off the main thread.
  core::start_detached_thread("serve-leftover", [] {
    if (const std::size_t ended = serve::end_left_behind(); ended > 0)
      logging::info(kLogTarget, "ended an agent server an earlier run left behind",
                    {logging::field("count", ended)});
  });
}

// The generated context is deep: it is built on a thread with a big stack.
app_context::AppContext build_context_on_big_stack() {
  std::optional<app_context::AppContext> context;
  bool panicked = false;
  auto thread = core::NamedThread::start("app-context", kContextStackBytes, [&] {
    try {
      context = app_context::build();
    } catch (...) {
      panicked = true;
    }
  });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  thread->join();
  if (panicked || !context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  return *context;
}

void manage_states(core::StateRegistry& states) {
  states.manage(SessionManager::create());
  states.manage(MirrorHost::from_env());
  states.manage(VoiceHost::create());
  states.manage(RemoteImState::create());
  states.manage(std::make_shared<PendingSlot>());
}

// The 30-second maintenance tick: keeps the host runtime record's heartbeat fresh.
boost::asio::awaitable<void> maintenance_loop(core::Runtime& runtime) {
  boost::asio::steady_timer timer(runtime.io());
  for (;;) {
    timer.expires_after(std::chrono::seconds(30));
    co_await timer.async_wait(boost::asio::use_awaitable);
    host_runtime::touch_heartbeat();
  }
}

// The session API's queue is left as it is at the end: the turns that stopping the agents ends
// must not take the next queued prompt out of it, to be lost with the process.
void close_session_api_queue(App& app) {
  auto api = app.states().get<session_api::SessionApiHandle>();
  if (!api || !api->context) return;
  if (session_api::close_queue_drains(*api->context, std::chrono::seconds(5))) return;
  logging::warn(kLogTarget, "session api queue drain still running at exit");
  // What it took goes back to the queue, for the next start to deliver.
  (void)session_api::give_back_held_prompt();
}

// Every agent process of the sessions ends while the runtime that drives them still runs.
void stop_agents(App& app) {
  auto manager = app.states().get<SessionManager>();
  if (!manager) return;
  auto stopped = boost::asio::co_spawn(app.runtime().executor(), manager->stop_all_agents(),
                                       boost::asio::use_future);
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    logging::warn(kLogTarget, "agents still stopping at exit");
    return;
  }
  try {
    const std::size_t count = stopped.get();
    logging::info(kLogTarget, "agents stopped at exit", {logging::field("count", count)});
  } catch (const std::exception& e) {
    logging::warn(kLogTarget, std::string("stopping agents at exit failed: ") + e.what());
  }
}

// The replies the running turns had streamed, which stopping their agents wrote to the journals,
// reach the files before the host ends: the exit's first flush ran while the agents still sent.
void flush_journals_after_agents(App& app) {
  run_exit_flushers(app);
}

// How long the exit waits for a command body still running on the runtime's threads.
constexpr std::chrono::milliseconds kExitGrace{1000};

// A body the exit cannot wait for still runs (a long file walk, a slow command): the process
// ends now, without destroying what that body uses. Every store file is written aside and
// renamed into place, so a write it had not finished leaves the file as it was.
[[noreturn]] void end_with_work_running(int status) {
  logging::warn(kLogTarget, "command still running at exit; ending without it");
  logging::flush();
  std::_Exit(status);
}

// The shell of the chosen backend, attached to the application; exit requests go to it.
std::expected<std::unique_ptr<platform::Shell>, std::string> make_app_shell(
    App& app, const std::vector<std::string>& args, app_context::AppContext context) {
  auto shell = platform::make_shell(platform::choose_backend(args), app, std::move(context));
  if (!shell) return std::unexpected(shell.error());
  platform::Shell& sh = **shell;
  sh.set_invoke_handler([&app](platform::InvokeRequest r) {
    const auto via = r.channel == platform::Channel::Control ? commands::Caller::Via::Control
                                                             : commands::Caller::Via::WebView;
    commands::command_table().invoke(
        commands::Request{std::move(r.command), commands::Payload(std::move(r.args)),
                          commands::Caller{.window_label = std::move(r.window_label), .via = via},
                          commands::Resolver(std::move(r.reply))},
        app);
  });
  app.attach_shell(&sh);
  app.set_exit_hook([&sh](int status) { sh.exit(status); });
  return shell;
}

int run_event_loop(App& app, platform::Shell& shell, platform::SingleInstance& instance,
                   const std::vector<std::string>& args, const std::string& version) {
  instance.serve(app.runtime().io(), [&shell](std::vector<std::string> a, std::string cwd) {
    shell.deliver_second_instance(std::move(a), std::move(cwd));
  });
  start_quit_signal_thread(shell);
  logging::info(kLogTarget, "host ready",
                {logging::field("version", version), logging::field("pid", ::getpid()),
                 logging::field("shell", shell.backend())});
  return shell.run(shell_handlers(app, args));
}

}  // namespace

int run(int argc, char** argv) {
  core::mark_main_thread();
  // Arguments are kept byte for byte; text checks happen where an argument is used.
  const std::vector<std::string> args(argv, argv + argc);
  if (wants_usage(args)) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }

  auto request = session_api::parse_cli_args(args);
  if (session_api::is_client_request(request)) return session_api::run_cli_client(request);
  // A mistyped option refused here, before a second launch relays it or a first one starts.
  if (auto problem = launch_args_problem(args)) {
    std::fprintf(stderr, "vorrel-app: %s\n%s\nRun 'vorrel-app --help' for the options it takes.\n",
                 problem->c_str(), std::string(usage_line()).c_str());
    return 2;
  }
  auto claim = claim_single_instance(args);
  if (claim.exit) return *claim.exit;

  platform::prepare_backend_environment(platform::choose_backend(args));
  image_thumb::prepare_library_environment();
  install_quit_signals();
  prepare_host();
  auto context = build_context_on_big_stack();
  context.data_root = store::app_data_root();
  const std::string version = context.version;

  // The states (sessions with their agents) go before the runtime whose io_context they use.
  core::Runtime runtime;
  core::StateRegistry states;
  manage_states(states);
  // Threads started detached (an editors scan, a title job, a download) may still emit or reach
  // the application handle while the process exits; the emitter and the handle therefore stay
  // alive until the process ends (held here, never destroyed), and the handle lets go of the
  // shell before the shell goes.
  static core::Emitter* const emitter_slot = new core::Emitter;
  core::Emitter& emitter = *emitter_slot;
  static App* const app_slot = new App(runtime, states, emitter);
  App& app = *app_slot;
  services::wire_services(app);
  app.set_exit_hook(request_exit_by_signal);
  runtime.spawn("maintenance", [&runtime] { return maintenance_loop(runtime); });
  // Chat turns of the bridge show as App sessions, through this handle's store and events.
  remote_im::app_sessions::register_app_hooks(
      std::make_shared<const remote_im::app_sessions::AppHooks>(
          remote_im::app_sessions::hooks_for(app)));
  remote_im::channels::register_builtin_channels();
  if (auto bridge = states.get<RemoteImState>()) {
    remote_im::bridge::start_watchdog(bridge);
    remote_im::bridge::start_deferred_autostart(bridge);
  }

  auto shell = make_app_shell(app, args, std::move(context));
  if (!shell) {
    std::fprintf(stderr, "error while building Vorrel App: %s\n", shell.error().c_str());
    // Its thread waits on a condition the exit handlers destroy: left running, the process
    // would hang in exit until the watchdog's next round.
    remote_im::bridge::stop_watchdog();
    on_exit(app);
    app.end();
    runtime.stop();
    return 1;
  }
  int status = run_event_loop(app, **shell, *claim.instance, args, version);
  commands::note_host_exiting();
  app.attach_shell(nullptr);
  app.set_exit_hook([](int) {});
  // Work started on threads of its own reaches the application no more: what the exit takes
  // down next (the runtime, the states) is not there for it.
  app.end();
  remote_im::bridge::stop_watchdog();
  if (auto bridge = states.get<RemoteImState>()) remote_im::im_commands::stop_at_exit(*bridge);
  close_session_api_queue(app);
  stop_agents(app);
  // Nothing the application started outlives it: what still runs (a hook, a hanging git, an
  // MCP server, an ssh master) gets a short grace, then is killed with all it started.
  core::process::end_all(kChildrenGrace);
  flush_journals_after_agents(app);
  if (!runtime.stop_within(kExitGrace)) end_with_work_running(status);
  stop_quit_signal_thread();
  claim.instance.reset();
  return status;
}

}  // namespace vorrel::lib
