/*
 * Keeps one turn's bookkeeping apart from the next and carries side effects out of the locked
 * section. Steps under the record's lock set the lease and journal flags and queue events on an
 * `AfterLock`; the caller then calls `run`, which works through the flags and publishes the queue
 * by way of the emitter that the emit calls stored.
 */
#include "session_manager/turn/scratch.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/turn/lease.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager {

void TurnScratch::reset() {
  constexpr std::size_t kRemembered = 64;
  const auto interval = journal_checkpoint_interval;
  // Moved out first, because the assignment of a fresh `TurnScratch` below wipes each field not
  // put back by hand.
  std::vector<std::string> earlier = std::move(earlier_message_ids);
  for (auto& id : turn_message_ids) earlier.push_back(std::move(id));
  // The oldest ids sit at the front and go first: 60 remembered plus 10 of the ended turn make 70,
  // so the first 6 are erased.
  if (earlier.size() > kRemembered)
    earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(kRemembered));
  *this = TurnScratch{};
  journal_checkpoint_interval = interval;
  earlier_message_ids = std::move(earlier);
}

void TurnScratch::note_message_id(const std::string& id) {
  if (std::find(turn_message_ids.begin(), turn_message_ids.end(), id) == turn_message_ids.end())
    turn_message_ids.push_back(id);
}

// An id noted in both lists counts as the current turn's, so a running reply is not taken for a
// late chunk; no id gives false.
bool TurnScratch::from_earlier_turn(const std::optional<std::string>& id) const {
  return id &&
         std::find(turn_message_ids.begin(), turn_message_ids.end(), *id) ==
             turn_message_ids.end() &&
         std::find(earlier_message_ids.begin(), earlier_message_ids.end(), *id) !=
             earlier_message_ids.end();
}

void AfterLock::emit(App& app, std::string name, nlohmann::json payload) {
  emitter = &app.emitter();
  events.push_back({std::move(name), std::move(payload), std::nullopt, false, nullptr});
}

void AfterLock::emit_with_mirror(App& app, std::string name, nlohmann::json payload) {
  emitter = &app.emitter();
  events.push_back({std::move(name), std::move(payload), std::nullopt, true, nullptr});
}

void AfterLock::emit_state(App& app, std::string name, const nlohmann::json& payload) {
  emitter = &app.emitter();
  events.push_back(state_event(std::move(name), in_state_order(payload)));
}

bool AfterLock::has_file_work() const {
  return !session_id.empty() && (begin_lease || interrupt_lease || clear_lease || force_journal);
}

void AfterLock::tell() const {
  // The queue is emptied before publishing, so a second call tells nothing twice; without an
  // emitter the queued events are dropped.
  auto told = std::move(events);
  events.clear();
  if (!emitter) return;
  for (auto& e : told) emitter->publish(std::move(e));
}

void AfterLock::run() const {
  // The destructor publishes on the way out, after the writes below, even when one of them failed.
  struct TellAtEnd {
    const AfterLock& after;
    ~TellAtEnd() { after.tell(); }
  } tell_at_end{*this};
  if (begin_lease) turn_lease::begin(session_id, begin_lease->first, begin_lease->second);
  if (interrupt_lease) (void)turn_lease::mark_interrupted(session_id);
  if (clear_lease) turn_lease::clear(session_id);
  if (force_journal) {
    if (auto written = store::journal_book::commit(session_id); !written)
      logging::error(kJournalLogTarget, "journal write at turn end failed: " + written.error(),
                     {{"session", session_id}});
    // Tried even when the journal write failed; either failure is only logged.
    if (auto written = store::index_book::commit(); !written)
      logging::warn(kJournalLogTarget, "index write at turn end failed: " + written.error(),
                    {{"session", session_id}});
  }
}

}  // namespace vorrel::session_manager
