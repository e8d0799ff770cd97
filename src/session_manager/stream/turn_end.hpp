#pragma once
// The end of a streamed turn (namespace `stream`): the canonical stop reason, whether the journal
// already closes the turn, the cancelled-turn marker, the turn's completion (`finish_turn`, with
// the empty-run check it reports), the pruning of open tool calls nothing will close, and the
// empty-run event.
//
// Everything here runs while the caller holds the lock of the slot or map that holds the record
// (live slot or background sessions). Nothing here writes a file: journal changes go to the open
// journal's model (store/journal_book.hpp), index changes are deferred field patches, and what
// must touch a file (the turn lease, the forced journal write at turn end) is collected in
// `AfterLock` (registry/scratch.hpp) for the caller to run once the lock is released.
#include <optional>
#include <string>
#include <string_view>

#include "core/results/session.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"

namespace vorrel::session_manager::stream {

std::string canonical_stop_reason(std::string_view reason);
bool journal_turn_closed(std::string_view session_id);
void record_turn_cancelled(SessionRecord& record, TurnScratch& scratch, App& app,
                           std::string_view reason, AfterLock& after);

// A turn that ended with no reply and no tool call, as the page is told it.
using EmptyRun = core::records::TurnEmptyRun;
struct FinishResult {
  bool finished = false;
  std::optional<EmptyRun> empty_run;
};
FinishResult finish_turn(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// The status a tool call the host ends while it is open (a stop, the agent's end, a give-up)
// is stored and shown with.
inline constexpr std::string_view kEndedToolStatus = "cancelled";
// The status of a stored step ("tool_step|status|name|headline" and further lines); empty for
// another text.
std::string_view tool_step_status(std::string_view content);
// Ends the tool calls the journal holds running in its last turn (one a host that went away left
// open): each row keeps its place, ended. Writes the journal's file; for a turn no record holds.
void end_stored_open_tools(std::string_view session_id);
// Ends every open tool call of the turn: its journal row is kept, ended, and its card is told.
void end_open_tools(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// Drops open tool calls that the journal shows finished or that started 90 s or more ago; the
// latter are ended as `end_open_tools` ends them (told to the page when `app` is given).
void prune_orphan_open_tools(SessionRecord& record, TurnScratch& scratch, SteadyTime now,
                             App* app = nullptr, AfterLock* after = nullptr);
void emit_turn_empty_run(App& app, const std::optional<EmptyRun>& report);

}  // namespace vorrel::session_manager::stream
