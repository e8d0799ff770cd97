#pragma once
// One turn of a session: its per-turn scratch state (kept by the session's owner), turn start,
// the assistant journal snapshot, the stream delta flush and turn completion.
//
// Everything here runs while the caller holds the lock of the slot or map that holds the record
// (live slot or background sessions). Nothing here writes a file: journal changes go to the open
// journal's model (store/journal_book.hpp), index changes are deferred field patches, and what
// must touch a file (the turn lease, the forced journal write at turn end) is collected in
// `AfterLock` for the caller to run once the lock is released.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/chat_refs.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {

inline constexpr std::string_view kTurnLogTarget = "vorrel_app_lib::session_manager::turn";
inline constexpr std::string_view kJournalLogTarget = "vorrel_app_lib::session_manager::journal";

// The coalesced "session://stream" text not yet emitted.
struct StreamDelta {
  std::string message_id;
  std::string text;
  std::string phase;
  SteadyTime started_at{};
  bool is_thought = false;
  bool done = false;
};

// The per-turn fields of a session that the record does not carry (its owner keeps them).
struct TurnScratch {
  std::string pending_text, pending_thought;
  std::vector<store::MessageAttachmentStored> pending_attachments;
  bool thought_needs_break = false;
  bool saw_model_output = false;
  bool keep_message_id = false;
  bool turn_error_reported = false;
  std::optional<StreamDelta> pending_delta;
  std::uint64_t stream_generation = 0;
  std::optional<SteadyTime> last_journal_checkpoint_at;
  std::chrono::milliseconds journal_checkpoint_interval{500};
  std::uint32_t tool_event_count = 0, stall_prompt_count = 0;
  SteadyTime last_progress_at{};
  std::optional<SteadyTime> last_stall_prompt_at;
  std::set<std::string> finished_tool_ids;
  std::map<std::string, SteadyTime> tool_started_at;
  std::optional<SteadyTime> last_tool_heartbeat_at;
  // The agent's message ids streamed in this turn, and in the last few turns before it: a late
  // chunk of an ended turn must never rewrite that turn's stored reply.
  std::vector<std::string> turn_message_ids;
  std::vector<std::string> earlier_message_ids;

  // Starts a new turn's scratch; the message ids seen so far are remembered as earlier ones.
  void reset();
  void note_message_id(const std::string& id);
  bool from_earlier_turn(const std::optional<std::string>& id) const;
};

// File work and events that wait until the record's lock is released: `run` does the file work,
// then tells the events in the order they were added.
struct AfterLock {
  std::string session_id;
  std::optional<std::pair<std::optional<std::string>, std::string>> begin_lease;  // agent sid, turn
  bool clear_lease = false;
  bool interrupt_lease = false;
  bool force_journal = false;
  mutable std::vector<core::Event> events;
  core::Emitter* emitter = nullptr;

  void emit(App& app, std::string name, nlohmann::json payload);
  void emit_with_mirror(App& app, std::string name, nlohmann::json payload);
  // A state event (`state_event`): in its keys' order, told only when changed.
  void emit_state(App& app, std::string name, const nlohmann::json& payload);
  // Work for the blocking pool (a lease or a forced journal write).
  bool has_file_work() const;
  void run() const;
  // Only the events (what the file work would have told after it).
  void tell() const;
};

namespace turn {

struct TurnRequest {
  std::optional<std::string> expected_session_id;
  std::string text;
  std::vector<session_attach::ChatReference> chat_refs;
  std::string display_text;
  std::optional<std::vector<store::MessageAttachmentStored>> attachments;
};

struct PreparedTurn {
  std::string backend;
  std::string session_id;
  std::string prompt_text;
  std::string turn_id;
  std::string stream_message_id;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;
  store::ChatMessageStored user_message;
};

// Opens the turn on the record (see the file comment for what waits in `after`).
std::expected<PreparedTurn, std::string> prepare_turn(const TurnRequest& request,
                                                      SessionRecord& record, TurnScratch& scratch,
                                                      AfterLock& after);

std::string new_id();

}  // namespace turn

namespace stream {

// The journal message of the reply being streamed, ready for `append_journal_and_meta`.
struct AssistantSnapshot {
  std::string session_id;
  store::ChatMessageStored message;
};

std::optional<AssistantSnapshot> assistant_snapshot(SessionRecord& record, TurnScratch& scratch,
                                                    bool force, bool paragraph);
// The message into the open journal (coalesced) and the row's `updatedAt` (deferred).
void append_journal_and_meta(const AssistantSnapshot& snapshot);

void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app);
// The same, the delta told by `after` once the lock is released.
void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// Sends one "session://stream" delta to the windows and the mirror.
void emit_stream_delta(App& app, const std::string& session_id, const StreamDelta& delta);
void emit_stream_delta(App& app, const std::string& session_id, const StreamDelta& delta,
                       AfterLock& after);

std::string canonical_stop_reason(std::string_view reason);
bool journal_turn_closed(std::string_view session_id);
void record_turn_cancelled(SessionRecord& record, TurnScratch& scratch, App& app,
                           std::string_view reason, AfterLock& after);

struct EmptyRun {
  std::string session_id, stop_reason, mode;
};
struct FinishResult {
  bool finished = false;
  std::optional<EmptyRun> empty_run;
};
FinishResult finish_turn(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// Drops open tool calls that the journal shows finished or that started 90 s or more ago.
void prune_orphan_open_tools(SessionRecord& record, TurnScratch& scratch, SteadyTime now);
void emit_turn_empty_run(App& app, const std::optional<EmptyRun>& report);

}  // namespace stream

}  // namespace vorrel::session_manager
