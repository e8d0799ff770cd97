#pragma once
// The road of every prompt from outside the application: the checks of the target session and
// its project, the connect and send within the time limit (or queueing when the session is
// busy), the classification of send errors, and the drain of the persisted queue.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session_api/context.hpp"
#include "session_api/send_queue.hpp"
#include "session_api/turn_result.hpp"

namespace vorrel::session_api {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::session_api";

struct PreparedSend {
  std::string session_id;
  std::string prompt;  // trimmed
  std::optional<std::string> cwd;
  // The submission's key, carried by the item when the prompt is queued.
  std::optional<std::string> idempotency_key = std::nullopt;
  // The id the prompt's message takes in the journal: a queued item's own, so that the drain
  // knows it there after a kill; a new one when absent.
  std::optional<std::string> message_id = std::nullopt;
};

// Reads the sessions index and the projects; changes nothing.
std::expected<PreparedSend, TurnResult> prepare_send(std::string_view session_id,
                                                     std::string_view prompt);

// "busy", "not_found" or "error" for a send's error text (ASCII case ignored).
TurnStatus classify_send_error(std::string_view text);

// The limit covers the busy checks and the connect. Once the prompt is issued the step waits
// for its answer, so that a retry after a time-out can never send it twice.
inline constexpr std::chrono::seconds kSendLimit{15};

// What the steps before the send found.
struct Readiness {
  bool busy = false;
  std::optional<std::string> connect_error;
};

// The busy checks and the connect, in the calling thread (which they may block for as long as
// the connect takes).
Readiness check_readiness(const SendRoad& road, const std::string& session_id,
                          const std::optional<std::string>& cwd);
// What follows them: the send, or the queue when the session is busy.
TurnResult send_when_ready(const ApiContext& ctx, const PreparedSend& prepared,
                           const Readiness& ready,
                           const std::pair<PersistedQueueItem, std::size_t>* queued_item = nullptr);

// Starts the turn or queues the prompt. `queued_item`: the item a drain pass took, put back in
// its place (same id) instead of queueing a new one when the session turned busy.
TurnResult send_or_queue(const ApiContext& ctx, const PreparedSend& prepared,
                         std::chrono::milliseconds limit = kSendLimit,
                         const std::pair<PersistedQueueItem, std::size_t>* queued_item = nullptr);

// Runs `job` on one of the threads kept for blocking calls (a new one when every kept one is
// busy, so that a call that hangs holds up no other); false when no thread could start.
bool run_on_kept_thread(std::function<void()> job);

// One drain pass, in the calling thread; returns at once when another pass runs. An item is
// taken out of the queue only once its turn started and its prompt is in the chat's journal (the
// item's id is the message's): one whose send did not start stays where it is, and one found in
// the journal already (a kill of the host between the send and the take) is taken unsent.
void drain_external_queue(const ApiContext& ctx);
// The same on a kept thread of the blocking calls (the server start and the watchdog's ticks).
void start_drain_pass(ApiContextPtr ctx);
// From now on a drain pass for `ctx` also starts whenever a session's turn ends (the context
// followed last; a context gone stops it).
void follow_turn_ends(const ApiContextPtr& ctx);
// For the application's end, before its agents are stopped: from now on no drain pass for `ctx`
// starts or takes a queued prompt (a turn ended by the stop would take the next prompt out of
// the queue, to be lost with the process), and a pass under way is waited for, at most `wait`.
// False when a pass was still running at the end of the wait. The items drains held ahead are
// released once no pass runs (`release_holds`).
bool close_queue_drains(const ApiContext& ctx, std::chrono::milliseconds wait);
// For the application's end, when a pass was still running after that wait (a connect that does
// not come back): the queued prompt it holds is given up (it is still in its place in the queue),
// the pass will not send it, and the items held ahead are released. False when the pass held no
// prompt.
bool give_back_held_prompt();

}  // namespace vorrel::session_api
