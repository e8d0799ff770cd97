#include "lib.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "app.hpp"
#include "app_context.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "host_runtime.hpp"
#include "logging.hpp"
#include "mirror/host.hpp"
#include "remote_im/state.hpp"
#include "session_api/cli_client.hpp"
#include "session_manager/manager.hpp"
#include "skin_deeplink.hpp"
#include "store/data_root.hpp"
#include "turn_interrupt.hpp"
#include "voice_host.hpp"

namespace vorrel::lib {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::atomic<int> g_exit_status{0};

std::vector<std::string> collect_args(int argc, char** argv) {
  // Arguments are kept byte for byte; text checks happen where an argument is used.
  return std::vector<std::string>(argv, argv + argc);
}

// The signals that end the application are taken synchronously by the main thread. They are
// blocked before any other thread starts, so every thread inherits the mask.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);  // an exit the application requested itself
  return set;
}

void prepare_host() {
  (void)store::ensure_data_dirs();
  logging::init();
  host_runtime::record_startup();
  for (const auto& id : host_runtime::dirty_lease_session_ids())
    (void)turn_interrupt::heal_after_unclean_exit(id);
}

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

// The 30-second maintenance tick: keeps the host runtime record's heartbeat fresh.
boost::asio::awaitable<void> maintenance_loop(core::Runtime& runtime) {
  boost::asio::steady_timer timer(runtime.io());
  for (;;) {
    timer.expires_after(std::chrono::seconds(30));
    co_await timer.async_wait(boost::asio::use_awaitable);
    host_runtime::touch_heartbeat();
  }
}

// What the event loop does at exit: the record says the host shut down cleanly.
void on_exit(App& app) {
  host_runtime::mark_shutdown();
  if (auto mirror = app.states().get<MirrorHost>()) mirror->stop();
  logging::info(kLogTarget, "host exiting", {logging::field("status", g_exit_status.load())});
  logging::flush();
}

}  // namespace

int run(int argc, char** argv) {
  core::mark_main_thread();
  auto args = collect_args(argc, argv);

  auto request = session_api::parse_cli_args(args);
  if (session_api::is_client_request(request)) return session_api::run_cli_client(request);

  // A second launch hands its request to the running instance here, before it touches any
  // record, lease or journal (single-instance relay).

  auto signals = quit_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  prepare_host();
  auto context = build_context_on_big_stack();

  core::StateRegistry states;
  auto sessions = SessionManager::create();
  states.manage(sessions);
  states.manage(MirrorHost::from_env());
  states.manage(VoiceHost::create());
  states.manage(RemoteImState::create());
  states.manage(std::make_shared<PendingSlot>());

  core::Runtime runtime;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  app.set_exit_hook([](int status) {
    g_exit_status = status;
    ::kill(::getpid(), SIGUSR1);
  });
  runtime.spawn("maintenance", [&runtime] { return maintenance_loop(runtime); });

  logging::info(kLogTarget, "host ready (headless)",
                {logging::field("version", context.version), logging::field("pid", ::getpid())});

  // The headless event loop: wait for a quit signal.
  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  on_exit(app);
  runtime.stop();
  return g_exit_status.load();
}

}  // namespace vorrel::lib
