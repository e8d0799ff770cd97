#pragma once
// The turn side of recycling every agent process: what the send road holds of a running turn
// (its streamed text) goes into the journal, and an open turn is booked as cancelled.
#include <functional>
#include <memory>
#include <string_view>

namespace vorrel {
class App;
}

namespace vorrel::session_manager {
class SendRoad;
struct SessionRecord;
struct SessionOwner;
}  // namespace vorrel::session_manager

namespace vorrel::session_manager::recycle {

// Writes the reply streamed so far and, for an open turn whose journal does not close it yet,
// the "turn_cancelled|{reason}" marker ("session://turn_marker"); the turn's scratch is dropped
// and its lease cleared. The caller holds the owner's lock; the events and file work come back,
// for the caller to run once it is released.
std::function<void()> close_turn_for_recycle(App& app, SessionRecord& record, SessionOwner& owner,
                                             bool open_turn, std::string_view canonical_reason);

// Installs `close_turn_for_recycle` as the manager's recycle hook.
void install(const std::shared_ptr<SendRoad>& road);

}  // namespace vorrel::session_manager::recycle
