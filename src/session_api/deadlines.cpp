#include "session_api/deadlines.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "core/thread.hpp"

namespace vorrel::session_api {

namespace {

// The entries by deadline, and the one thread that waits for the earliest. A new entry wakes
// the thread only when it is due before the time the thread waits for: entries made with the
// same limit come in the order they fall due, so a steady stream of them costs one wake per
// limit instead of one per entry.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::pair<DeadlineClock::time_point, std::uint64_t>, std::function<void()>> entries;
  std::map<std::uint64_t, DeadlineClock::time_point> due_of;
  std::uint64_t next_ticket = 1;
  std::uint64_t running = 0;  // the ticket whose expiry runs now
  std::condition_variable ran;
  DeadlineClock::time_point waiting_until = DeadlineClock::time_point::max();
  bool started = false;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      const auto now = DeadlineClock::now();
      while (!entries.empty() && entries.begin()->first.first <= now) {
        auto node = entries.extract(entries.begin());
        const auto ticket = node.key().second;
        due_of.erase(ticket);
        running = ticket;
        lock.unlock();
        try {
          node.mapped()();
        } catch (...) {
          core::report_task_exception("session-api-deadlines", std::current_exception());
        }
        node = {};
        lock.lock();
        running = 0;
        ran.notify_all();
      }
      waiting_until =
          entries.empty() ? DeadlineClock::time_point::max() : entries.begin()->first.first;
      if (waiting_until == DeadlineClock::time_point::max())
        changed.wait(lock);
      else
        changed.wait_until(lock, waiting_until);
    }
  }
};

Watch& watch() {
  static Watch* w = new Watch();  // outlives the thread that serves it
  return *w;
}

}  // namespace

std::uint64_t watch_deadline(DeadlineClock::time_point when, std::function<void()> on_expiry) {
  auto& w = watch();
  std::unique_lock lock(w.mutex);
  if (!w.started) {
    if (!core::start_detached_thread("session-api-deadlines", [&w] { w.serve(); })) return 0;
    w.started = true;
  }
  const auto ticket = w.next_ticket++;
  w.entries.emplace(std::pair{when, ticket}, std::move(on_expiry));
  w.due_of.emplace(ticket, when);
  if (when < w.waiting_until) {
    w.waiting_until = when;
    lock.unlock();
    w.changed.notify_one();
  }
  return ticket;
}

void withdraw_deadline(std::uint64_t ticket) {
  if (ticket == 0) return;
  auto& w = watch();
  std::unique_lock lock(w.mutex);
  if (auto it = w.due_of.find(ticket); it != w.due_of.end()) {
    w.entries.erase(std::pair{it->second, ticket});
    w.due_of.erase(it);
    return;
  }
  w.ran.wait(lock, [&] { return w.running != ticket; });
}

}  // namespace vorrel::session_api
