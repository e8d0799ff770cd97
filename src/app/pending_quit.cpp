/*
 * Holds the state of a quit that waits for the front end, as a pending flag and a generation
 * number kept in the shared host state. Starting, cancelling and completing a quit each raise the
 * number, which lets a sleeping watchdog tell its own wait from a later one.
 */
#include "app/pending_quit.hpp"

#include <time.h>

#include <cerrno>

#include "app/host_state.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/results/diagnostics.hpp"
#include "core/thread.hpp"

namespace vorrel::pending_quit {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::pending_quit";
std::atomic<bool>& g_pending = lib::host_state().quit_pending;
std::atomic<std::uint64_t>& g_generation = lib::host_state().quit_generation;

void sleep_fully(std::chrono::nanoseconds d) {
  timespec req{static_cast<time_t>(d.count() / 1'000'000'000),
               static_cast<long>(d.count() % 1'000'000'000)};
  // A signal can cut the sleep short; it then resumes with the time left, not the full span.
  timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void watchdog(const std::shared_ptr<AppLink>& app, std::uint64_t started) {
  sleep_fully(kGrace);
  // The flag alone is not enough. A quit begun as generation 1, cancelled (2) and begun again (3)
  // is pending when the first watchdog wakes, but 1 differs from 3, so the new wait keeps its full
  // grace.
  if (g_pending.load() && g_generation.load() == started) {
    logging::warn(kLogTarget, "pending quit: frontend did not complete quit — host force exit",
                  {logging::field("secs", kGrace.count())});
    app->with([](App& a) { a.request_exit(0); });
  }
}

}  // namespace

void begin(App& app) {
  // The exchange lets just one of several concurrent callers start a watchdog.
  if (!g_pending.exchange(true)) {
    const auto gen = ++g_generation;
    // A thread that cannot start leaves the quit pending with no time limit.
    // It sleeps through the grace: it holds the application's link, which an ended application
    // has cut.
    core::start_detached_thread("pending-quit", [link = app.link(), gen] { watchdog(link, gen); });
    return;
  }
  logging::info(kLogTarget, "pending quit: second close request → force exit now");
  app.request_exit(0);
}

void ask(App& app) {
  begin(app);
  app.emitter().emit(core::events::kCloseRequested);
}

void cancel() {
  g_pending.exchange(false);
  ++g_generation;
}

void force_quit(App& app) {
  g_pending.exchange(false);
  ++g_generation;
  app.request_exit(0);
}

bool pending() {
  return g_pending.load();
}
std::uint64_t generation() {
  return g_generation.load();
}

}  // namespace vorrel::pending_quit
