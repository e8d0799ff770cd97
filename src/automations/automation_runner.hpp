#pragma once
// The automation runner: one tick fires at most one due automation into a new session; the
// scheduler loop ticks for the life of the process (window or tray), the one-shot launch
// ("--fire-due-schedules") ticks once and exits, and a second launch in one-shot mode is
// handed to the running instance.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "automations/record.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel {
class App;
}

namespace vorrel::automation_runner {

inline constexpr std::string_view kLogTarget = "automation_runner";
inline constexpr std::string_view kOneshotHonesty =
    "One-shot helper fires at most one due schedule then exits. Not a KeepAlive daemon — full "
    "quit still pauses continuous ticks.";
inline constexpr std::chrono::seconds kFirstTickDelay{12};
inline constexpr std::chrono::seconds kTickPause{30};
inline constexpr std::chrono::seconds kOneshotDelay{3};
inline constexpr std::chrono::seconds kOneshotTurnWait{600};

struct TickOutcome {
  std::string status;  // "busy", "none_due", "already_claimed", "fired", "error"
  std::optional<std::string> automation_id;
  std::optional<std::string> title;
  std::optional<std::string> session_id;
  std::optional<std::string> error;
};

// "--fire-due-schedules" exactly among `args` or the process's own arguments, else
// `VORREL_FIRE_DUE_SCHEDULES` trimmed is "1", "true", "TRUE", "yes" or "YES". Read afresh.
bool fire_due_schedules_mode(const std::vector<std::string>& args = {});

// Whether any connected session (live or background) has a turn in flight.
bool any_turn_active(session_manager::SessionManager& manager);

// What a tick and the loops reach outside; tests pass their own. Unset members use the connect
// queue, the page's send, sleeps on the process clock and the application's exit request.
struct RunnerHooks {
  std::function<boost::asio::awaitable<session_manager::connect::ConnectResult>(
      App& app, session_manager::connect::ConnectRequest request)>
      connect;
  std::function<boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>>(
      App& app, session_manager::SendRequest request)>
      send;
  // Waits `d` on the process clock; false ends the loop (tests only).
  std::function<boost::asio::awaitable<bool>(std::chrono::steady_clock::duration d)> sleep;
  // Ends the process in one-shot mode. Unset: the application's exit request.
  std::function<void(int status)> exit;
  // Told each step of a fire as it is done: "claimed", "created", "connected", "sending",
  // "sent". An exception thrown here leaves the run as a killed process would (tests only).
  std::function<void(std::string_view step)> step;
};

// One evaluation pass (never fails as a whole: every failure is the status "error").
boost::asio::awaitable<TickOutcome> run_tick(
    App& app, std::shared_ptr<session_manager::SessionManager> manager, RunnerHooks hooks = {});

// How long after its claim an interrupted run is still sent at start-up; later it is given up.
inline constexpr std::chrono::seconds kRecoveryGrace{90};
inline constexpr std::string_view kInterruptedBeforeSend = "interrupted before the prompt was sent";
inline constexpr std::string_view kInterruptedWhileSending =
    "interrupted while sending the prompt; not sent again";

// The start-up pass over runs that an earlier process claimed and never finished: one whose
// prompt was surely not sent goes out now when its claim is younger than the grace, else it is
// given up with "automation://error"; one that may have been sent is never sent again. One
// outcome per interrupted run ("fired" or "error"). Both task bodies run it before ticking.
boost::asio::awaitable<std::vector<TickOutcome>> recover_interrupted_fires(
    App& app, std::shared_ptr<session_manager::SessionManager> manager, RunnerHooks hooks = {});

boost::asio::awaitable<void> run_scheduler_loop(
    App& app, std::shared_ptr<session_manager::SessionManager> manager, RunnerHooks hooks = {});
// The start-up recovery and one tick after 3 s, the wait for a fired turn (600 s at most), then
// the exit with status 0 whatever the outcome.
boost::asio::awaitable<void> run_oneshot(App& app,
                                         std::shared_ptr<session_manager::SessionManager> manager,
                                         RunnerHooks hooks = {});

// Start one of the two tasks, once per process.
void start(App& app);
void start_oneshot(App& app);
// A second launch's one-shot request: one tick in this process, the window left alone.
void relay_second_instance(App& app);

void record_last_tick();
// The last tick's finishing time ("+00:00" form), nothing before the first.
std::optional<std::string> last_tick_at();
bool runner_started();
// Back to a fresh process (tests only).
void reset_for_tests();

// The reply of `automation_runner_status`.
core::records::AutomationRunnerStatus runner_status();

// At least one automation is enabled (the close-to-tray decision).
bool any_enabled();

}  // namespace vorrel::automation_runner
