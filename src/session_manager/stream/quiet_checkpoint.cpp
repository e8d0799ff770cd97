#include "session_manager/stream/quiet_checkpoint.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::stream {

namespace asio = boost::asio;

struct CheckpointTimer {
  explicit CheckpointTimer(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
};

namespace {

// The checkpoints handed to the blocking pool and not yet written: the exit waits for them.
struct PoolWrites {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t running = 0;
};

PoolWrites& pool_writes() {
  static PoolWrites* const writes = new PoolWrites;  // reached by pool threads until the end
  return *writes;
}

// Counts one checkpoint write from its hand-off to the pool until it is done (or dropped).
class PoolWrite {
 public:
  PoolWrite() {
    std::lock_guard lock(pool_writes().mutex);
    ++pool_writes().running;
  }
  ~PoolWrite() {
    auto& w = pool_writes();
    std::lock_guard lock(w.mutex);
    if (--w.running == 0) w.drained.notify_all();
  }
  PoolWrite(const PoolWrite&) = delete;
  PoolWrite& operator=(const PoolWrite&) = delete;
};

// The write of what `try_append_journal_and_meta` left, counted until it is done.
auto counted_write(AssistantSnapshot snapshot, CheckpointLeft left) {
  return [snapshot = std::move(snapshot), left, counted = std::make_shared<PoolWrite>()] {
    append_journal_and_meta(snapshot, left);
  };
}

}  // namespace

void write_checkpoint(App& app, AssistantSnapshot snapshot) {
  if (const auto left = try_append_journal_and_meta(snapshot))
    app.runtime().post_blocking(counted_write(std::move(snapshot), left));
}

bool wait_for_pool_checkpoints(std::chrono::milliseconds bound) {
  auto& w = pool_writes();
  std::unique_lock lock(w.mutex);
  return w.drained.wait_for(lock, bound, [&] { return w.running == 0; });
}

HeldAtExit write_held_checkpoints(SessionOwners& owners, std::chrono::milliseconds pool_bound) {
  std::vector<AssistantSnapshot> held;
  owners.for_each([&](const std::string&, SessionOwner& owner) {
    if (!owner.record) return;
    if (auto snapshot = held_checkpoint(*owner.record, owner.turn))
      held.push_back(std::move(*snapshot));
  });
  for (auto& snapshot : held)
    if (const auto left = try_append_journal_and_meta(snapshot))
      append_journal_and_meta(snapshot, left);
  return {.written = held.size(), .pool_drained = wait_for_pool_checkpoints(pool_bound)};
}

namespace {

void take_timed_checkpoint(SendRoad& road, App& app, const std::string& session_id,
                           const CheckpointTimer* fired) {
  std::optional<AssistantSnapshot> snapshot;
  road.with_session(session_id, [&](SessionRecord& record, SessionOwner& owner) {
    TurnScratch& scratch = owner.turn;
    // A timer let go of (its checkpoint taken, its turn over) may still come here when its wait
    // was over before it was: only the armed one takes the checkpoint.
    if (scratch.checkpoint_timer.get() != fired) return;
    scratch.checkpoint_timer.reset();
    snapshot = held_checkpoint(record, scratch);
  });
  if (snapshot) write_checkpoint(app, std::move(*snapshot));
}

}  // namespace

void arm_quiet_checkpoint(SendRoad& road, App& app, const std::string& session_id,
                          TurnScratch& scratch, const asio::any_io_executor& executor) {
  if (scratch.checkpoint_timer) return;
  auto armed = std::make_shared<CheckpointTimer>(executor);
  armed->timer.expires_after(held_checkpoint_due_in(scratch, core::clock().steady_now()) +
                             kQuietCheckpointGrace);
  armed->timer.async_wait([weak = road.weak_from_this(), &app, session_id,
                           fired = armed.get()](const boost::system::error_code& ec) {
    if (ec) return;
    const auto road = weak.lock();
    if (!road) return;
    // The handler runs on the executor's own thread (a lane): nothing may escape it there.
    try {
      take_timed_checkpoint(*road, app, session_id, fired);
    } catch (const std::exception& ex) {
      logging::error(
          kJournalLogTarget, "quiet stream checkpoint failed",
          {logging::field("session", session_id), logging::field("error", std::string(ex.what()))});
    }
  });
  scratch.checkpoint_timer = std::move(armed);
}

asio::awaitable<void> take_held_checkpoint(std::shared_ptr<SendRoad> road, App& app,
                                           std::string session_id) {
  std::optional<AssistantSnapshot> snapshot;
  road->with_session(session_id, [&](SessionRecord& record, SessionOwner& owner) {
    snapshot = held_checkpoint(record, owner.turn);
  });
  if (!snapshot) co_return;
  if (const auto left = try_append_journal_and_meta(*snapshot)) {
    auto finishing = finish_checkpoint(app, std::move(*snapshot), left);
    co_await std::move(finishing);
  }
}

asio::awaitable<void> finish_checkpoint(App& app, AssistantSnapshot snapshot, CheckpointLeft left) {
  auto job = [write = counted_write(std::move(snapshot), left)] {
    write();
    return true;
  };
  auto on_pool = app.runtime().run_blocking(std::move(job));
  co_await std::move(on_pool);
}

}  // namespace vorrel::session_manager::stream
