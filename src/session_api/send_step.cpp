#include "session_api/send_step.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/prompt_task.hpp"
#include "store/journal_book.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_api {

namespace {

// Threads for the blocking calls below, kept between calls: a call is handed to a thread that
// waits for one, or to a new thread when every kept one is busy (a call that hangs keeps only its
// own thread). A thread that gets no call for a minute ends.
class CallThreads {
 public:
  bool run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (available_ >= jobs_.size()) {
      lock.unlock();
      wake_.notify_one();
      return true;
    }
    ++available_;
    lock.unlock();
    if (core::start_detached_thread("session-api-connect", [this] { serve(); })) return true;
    lock.lock();
    --available_;
    jobs_.pop_back();
    return false;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, std::chrono::minutes(1), [&] { return !jobs_.empty(); })) {
        --available_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      --available_;
      lock.unlock();
      try {
        job();
      } catch (...) {
        core::report_task_exception("session-api-connect", std::current_exception());
      }
      lock.lock();
      ++available_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t available_ = 0;  // threads that take the next call without waiting for another
};

CallThreads& call_threads() {
  static CallThreads* threads = new CallThreads();  // outlives every thread it serves
  return *threads;
}

// A blocking call run on one of the kept threads and waited for until a deadline; after the
// deadline the call goes on by itself and its result is dropped.
template <class T>
std::optional<T> call_until(std::function<T()> call,
                            std::chrono::steady_clock::time_point deadline) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  bool started = call_threads().run([shared, call = std::move(call)] {
    auto r = call();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(r);
    shared->done.notify_all();
  });
  if (!started) return std::nullopt;
  std::unique_lock lock(shared->mutex);
  shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
  return shared->result;
}

using TakenItem = std::pair<PersistedQueueItem, std::size_t>;

// The queued prompt a drain pass holds between reading it and its send (it stays in the queue
// file meanwhile). At the application's end, one that a pass still holds when the wait for it is
// over is given up by `give_back_held_prompt`: the pass then does not send it, and the next start
// finds it queued.
struct HeldPrompt {
  std::mutex mutex;
  std::optional<TakenItem> item;
  std::optional<std::string> given_back_id;
};

HeldPrompt& held_prompt() {
  static HeldPrompt held;
  return held;
}

void hold(const TakenItem& taken) {
  auto& held = held_prompt();
  std::lock_guard lock(held.mutex);
  held.item = taken;
}

// Whether the pass still owns what it took (to send or put back): false once the end gave it back.
bool release(const TakenItem& taken) {
  auto& held = held_prompt();
  std::lock_guard lock(held.mutex);
  if (held.item && held.item->first.item_id == taken.first.item_id) {
    held.item.reset();
    return true;
  }
  return held.given_back_id != taken.first.item_id;
}

TurnResult queued_result(const TakenItem& taken) {
  TurnResult r;
  r.ok = true;
  r.status = TurnStatus::Queued;
  r.session_id = taken.first.session_id;
  r.message = std::string(kQueuedMessage);
  r.queue_item_id = taken.first.item_id;
  r.queued_prompt = taken.first.prompt;
  return r;
}

// The item stays queued: it never left the file.
TurnResult queued_again(const TakenItem& taken) {
  (void)release(taken);
  return queued_result(taken);
}

// Whether the chat's journal shows the item's prompt sent: its message (the item's id, as the
// drain sends it) is there with more than the notes of failed sends after it. A kill of the host
// after the send and before the take leaves the item queued; the next pass takes it without
// sending it twice. A message that ends the journal may never have reached the agent: it is sent
// again, as the same message.
bool sent_before(const PersistedQueueItem& item) {
  if (!store::journal_book::contains(item.session_id, item.item_id)) return false;
  auto after = store::journal_book::range(item.session_id, {.from_id = item.item_id}, true);
  if (!after) return false;
  while (!after->empty() && session_manager::process::send_failure_row(after->back()))
    after->pop_back();
  return after->size() > 1;
}

// The take of an item whose prompt is in the journal: on disk before the pass goes on. A take
// that cannot be written leaves the item queued, and the next pass finds it sent.
void take_sent(const ApiContext& ctx, const PersistedQueueItem& item) {
  if (!take_sent_item(item.session_id, item.item_id)) {
    logging::warn(
        kLogTarget, "sent queued prompt could not be taken out of the queue",
        {logging::field("item", item.item_id), logging::field("session", item.session_id)});
    return;
  }
  announce_take(ctx, item);
}

std::atomic_flag& drain_gate() {
  static std::atomic_flag gate;
  return gate;
}

void drain_pass(const ApiContext& ctx) {
  const auto snapshot = read_queue();
  if (!snapshot) return;
  // A drain's take that empties the queue leaves the whole file to a pass that finds it still
  // empty (the turn it starts ends with one): while the drain keeps up with the posts, the queue
  // goes from one item to none and back at every turn, and a file written whole and a log made
  // afresh each time cost two folder syncs more a post.
  if (snapshot->empty()) fold_empty_queue();
  std::set<std::string> seen;
  for (std::size_t place = 0; place < snapshot->size(); ++place) {
    const auto& item = (*snapshot)[place];
    if (ctx.closed->load()) return;
    if (!seen.insert(item.session_id).second) continue;
    if (ctx.road.session_is_busy(item.session_id)) continue;
    // The item stays in the queue file until its prompt is in the chat's journal: a kill of the
    // host in between (the connect can take seconds) leaves it queued, never lost.
    const TakenItem taken{item, place};
    if (sent_before(item)) {
      take_sent(ctx, item);
      continue;
    }
    hold(taken);
    auto prepared = prepare_send(item.session_id, item.prompt);
    if (!prepared) {
      if (!release(taken)) return;  // the application's end gave it up
      if (prepared.error().status == TurnStatus::NotFound) {
        logging::warn(kLogTarget, "external queue drain dropped (session gone)",
                      {logging::field("session", item.session_id)});
        (void)take_sent_item(item.session_id, item.item_id);
      } else {
        logging::warn(kLogTarget, "external queue drain skipped (prepare_send); left queued",
                      {logging::field("session", item.session_id),
                       logging::field("error", prepared.error().message.value_or(""))});
      }
      continue;
    }
    prepared->message_id = item.item_id;
    auto result = send_or_queue(ctx, *prepared, kSendLimit, &taken);
    if (result.status == TurnStatus::TurnStarted) {
      take_sent(ctx, item);
    } else if (result.status != TurnStatus::Queued) {
      if (!release(taken)) return;
      if (ctx.main_window_visible()) announce_item(ctx, item);
    }
  }
}

}  // namespace

std::expected<PreparedSend, TurnResult> prepare_send(std::string_view session_id,
                                                     std::string_view prompt) {
  std::string id(session_id);
  std::string trimmed(core::text::trim_unicode(prompt));
  if (trimmed.empty()) return std::unexpected(failed_result(TurnStatus::Error, id, "empty prompt"));
  // The host's own models of the index and the projects: no file is read while both are the
  // ones on disk (a look at each file's identity, and at the project's folder).
  const auto row = store::find_session_meta(id);
  if (!row) return std::unexpected(failed_result(TurnStatus::NotFound, id, "session not found"));
  std::optional<store::Project> project;
  if (row->project_id) {
    project = store::find_project(*row->project_id);
    if (!project)
      return std::unexpected(failed_result(
          TurnStatus::Error, id, "project not found: " + core::limits::quoted(*row->project_id)));
    if (!project->trusted)
      return std::unexpected(
          failed_result(TurnStatus::Error, id, "project not trusted: " + project->name));
    if (!project->path_ok &&
        !(project->ssh_alias && store::is_valid_ssh_alias(*project->ssh_alias)))
      return std::unexpected(
          failed_result(TurnStatus::Error, id, "project path missing: " + project->name));
  }
  std::optional<std::string> cwd;
  if (row->worktree_path && !core::text::trim_unicode(*row->worktree_path).empty())
    cwd = std::string(core::text::trim_unicode(*row->worktree_path));
  else if (project)
    cwd = project->path;
  return PreparedSend{row->id, std::move(trimmed), std::move(cwd)};
}

TurnStatus classify_send_error(std::string_view text) {
  auto lower = core::text::ascii_lower(text);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("still running") || has("task_already_running")) return TurnStatus::Busy;
  if (has("session not found") || has("not found")) return TurnStatus::NotFound;
  return TurnStatus::Error;
}

TurnResult send_or_queue(const ApiContext& ctx, const PreparedSend& prepared,
                         std::chrono::milliseconds limit,
                         const std::pair<PersistedQueueItem, std::size_t>* queued_item) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string& id = prepared.session_id;
  auto road = ctx.road;
  auto cwd = prepared.cwd;
  auto ready = call_until<Readiness>(
      [road, id, cwd]() -> Readiness { return check_readiness(road, id, cwd); }, deadline);
  if (!ready) return failed_result(TurnStatus::RetryLater, id, std::string(kRetryLaterMessage));
  return send_when_ready(ctx, prepared, *ready, queued_item);
}

Readiness check_readiness(const SendRoad& road, const std::string& session_id,
                          const std::optional<std::string>& cwd) {
  if (road.session_is_busy(session_id)) return {.busy = true};
  if (auto c = road.connect(session_id, cwd); !c) return {.connect_error = c.error()};
  return {.busy = road.session_is_busy(session_id)};
}

TurnResult send_when_ready(const ApiContext& ctx, const PreparedSend& prepared,
                           const Readiness& ready,
                           const std::pair<PersistedQueueItem, std::size_t>* queued_item) {
  const std::string& id = prepared.session_id;
  auto queue_it = [&] {
    return queued_item ? queued_again(*queued_item)
                       : enqueue_external(ctx, id, prepared.prompt, prepared.idempotency_key);
  };
  if (ready.connect_error)
    return failed_result(TurnStatus::Error, id, "connect failed: " + *ready.connect_error);
  if (ready.busy) return queue_it();
  // A queued prompt the application's end put back while the connect ran is not sent as well.
  if (queued_item && !release(*queued_item)) return queued_result(*queued_item);
  auto sent = ctx.road.send_message(id, prepared.prompt, prepared.message_id);
  if (sent) {
    // The prompt is in the journal's file before the post is answered or its queued item taken:
    // a kill of the host from here on finds it there.
    if (auto committed = store::journal_book::commit_turn(id); !committed)
      logging::warn(kLogTarget, "sent prompt's journal not committed",
                    {logging::field("session", id), logging::field("error", committed.error())});
    TurnResult r;
    r.ok = true;
    r.status = TurnStatus::TurnStarted;
    r.session_id = id;
    return r;
  }
  auto status = classify_send_error(sent.error());
  if (status == TurnStatus::Busy) return queue_it();
  return failed_result(status, id, sent.error());
}

bool run_on_kept_thread(std::function<void()> job) {
  return call_threads().run(std::move(job));
}

void drain_external_queue(const ApiContext& ctx) {
  if (drain_gate().test_and_set()) return;
  // Looked at once the gate is held: a close either sees the gate or is seen here.
  if (ctx.closed->load()) {
    drain_gate().clear();
    return;
  }
  try {
    drain_pass(ctx);
  } catch (...) {
    drain_gate().clear();
    throw;
  }
  drain_gate().clear();
}

void start_drain_pass(ApiContextPtr ctx) {
  if (ctx->closed->load()) return;
  follow_turn_ends(ctx);
  // On a kept thread: the watchdog's pass every few seconds starts no thread of its own.
  (void)call_threads().run([ctx = std::move(ctx)] { drain_external_queue(*ctx); });
}

void follow_turn_ends(const ApiContextPtr& ctx) {
  if (!ctx->road.follow_turn_ends) return;
  // The queue says its prompts wait "until the current turn ends": the next one goes then.
  ctx->road.follow_turn_ends([weak = std::weak_ptr<const ApiContext>(ctx)](const std::string&) {
    if (auto current = weak.lock()) start_drain_pass(std::move(current));
  });
}

bool give_back_held_prompt() {
  auto& held = held_prompt();
  std::lock_guard lock(held.mutex);
  if (!held.item) {
    release_holds();
    return false;
  }
  logging::info(kLogTarget, "queued prompt left queued at exit",
                {logging::field("item", held.item->first.item_id),
                 logging::field("session", held.item->first.session_id)});
  held.given_back_id = held.item->first.item_id;
  held.item.reset();
  release_holds();
  return true;
}

bool close_queue_drains(const ApiContext& ctx, std::chrono::milliseconds wait) {
  ctx.closed->store(true);
  // A pass sets the gate before it looks at the flag: one that saw it unset holds the gate until
  // it has put back or sent what it took.
  const auto until = std::chrono::steady_clock::now() + wait;
  while (drain_gate().test()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  release_holds();
  return true;
}

}  // namespace vorrel::session_api
