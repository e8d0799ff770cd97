/*
 * Keeps a turn's text and ids while it runs, and carries out what had to wait for the lock. Reply
 * text is counted as it arrives, and agent ids are mapped to stored ids that stay unique across
 * turns. Events gather in one of two queues, whole events or bare texts, and `run` tells them
 * after the file work.
 */
#include "session_manager/registry/scratch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/registry/lease.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager {

void TurnScratch::reset() {
  const auto interval = journal_checkpoint_interval;
  // Moved out before the whole struct is overwritten; otherwise the ids of earlier turns would be
  // forgotten and could be given out again.
  TurnIds messages = std::move(message_ids), tools = std::move(tool_ids);
  messages.next_turn();
  tools.next_turn();
  *this = TurnScratch{};
  journal_checkpoint_interval = interval;
  message_ids = std::move(messages);
  tool_ids = std::move(tools);
}

// With 5 units counted, appending "ab" sets `last_text_at` to 5 and `text_units` to 7. After a
// chunk that is not valid UTF-8 both stay empty until the reply is cleared or the scratch reset.
void TurnScratch::append_text(std::string_view text) {
  pending_text += text;
  last_text_at.reset();
  if (text_units && core::text::is_valid_utf8(text)) {
    last_text_at = text_units;
    *text_units += core::text::utf16_length(text);
  } else {
    text_units.reset();
  }
}

void TurnScratch::clear_reply() {
  pending_text.clear();
  text_units = 0;
  last_text_at.reset();
  pending_thought.clear();
  pending_attachments.clear();
  last_journal_checkpoint_at.reset();
  checkpoint_owed = false;
  checkpoint_timer.reset();
  thought_needs_break = false;
}

const std::string* TurnIds::find(const std::string& id) const {
  // Chunks of one message tend to repeat the same id, so the last hit is tried first.
  if (last_ < turn_.size() && turn_[last_].first == id) return &turn_[last_].second;
  for (std::size_t i = 0; i < turn_.size(); ++i)
    if (turn_[i].first == id) {
      last_ = i;
      return &turn_[i].second;
    }
  return nullptr;
}

bool TurnIds::used_earlier(const std::string& stored) const {
  if (std::find(earlier_.begin(), earlier_.end(), stored) != earlier_.end()) return true;
  // Two agent ids of this turn never share a stored id either.
  return std::any_of(turn_.begin(), turn_.end(), [&](const auto& p) { return p.second == stored; });
}

// The returned reference points into `turn_`, so adding another id may invalidate it. If "a" and
// "a~2" are taken, "a" is stored as "a~3".
const std::string& TurnIds::add(const std::string& id,
                                const std::function<bool(const std::string&)>& taken) {
  std::string stored = id;
  for (int n = 2; taken(stored); ++n) stored = fmt::format("{}~{}", id, n);
  turn_.emplace_back(id, std::move(stored));
  last_ = turn_.size() - 1;
  return turn_.back().second;
}

void TurnIds::next_turn() {
  constexpr std::size_t kRemembered = 256;
  for (auto& [agent, stored] : turn_) earlier_.push_back(std::move(stored));
  turn_.clear();
  last_ = 0;
  // Drops the oldest first: with 260 ids remembered, the first 4 go.
  if (earlier_.size() > kRemembered)
    earlier_.erase(earlier_.begin(), earlier_.end() - static_cast<std::ptrdiff_t>(kRemembered));
}

void AfterLock::emit_state(App& app, const StateKind& kind,
                           const core::records::SessionStatePayload& state) {
  publish(app, state_event(kind, state));
}

void AfterLock::publish(App& app, core::MadeEvent event) {
  emitter = &app.emitter();
  // The texts held apart came first: they go before it, as events.
  for (auto& told : texts)
    events.push_back(core::Emitter::text_event(std::move(told.text), told.mirror));
  texts.clear();
  events.push_back(std::move(event));
}

AfterLock::TextRoad AfterLock::text_road(App& app) {
  emitter = &app.emitter();
  // A text may stay apart only while no whole event waits, or it would lose its place in the
  // order.
  if (events.empty() && emitter->text_told()) return TextRoad::HeldApart;
  return emitter->payload_read() ? TextRoad::Payload : TextRoad::Text;
}

bool AfterLock::has_file_work() const {
  return !session_id.empty() && (begin_lease || interrupt_lease || clear_lease || force_journal);
}

// Both queues are emptied before anything is told, so a second call tells nothing twice.
void AfterLock::tell() const {
  auto told = std::move(events);
  events.clear();
  auto texts_told = std::move(texts);
  texts.clear();
  if (!emitter) return;
  for (auto& e : told) emitter->publish(std::move(e));
  // A text held apart is told only while no event waits (`publish` turns it into one).
  for (const auto& t : texts_told) emitter->tell_text(t.text, t.mirror);
}

void AfterLock::run() const {
  // The destructor tells the events on every way out of `run`, after the file work; a failed
  // journal write is logged and does not hold them back.
  struct TellAtEnd {
    const AfterLock& after;
    ~TellAtEnd() { after.tell(); }
  } tell_at_end{*this};
  if (begin_lease) turn_lease::begin(session_id, begin_lease->first, begin_lease->second);
  if (interrupt_lease) (void)turn_lease::mark_interrupted(session_id);
  if (clear_lease) turn_lease::clear(session_id);
  if (force_journal) {
    if (auto written = store::journal_book::commit_turn(session_id); !written)
      logging::error(kJournalLogTarget, "journal write at turn end failed: " + written.error(),
                     {{"session", session_id}});
  }
}

}  // namespace vorrel::session_manager
