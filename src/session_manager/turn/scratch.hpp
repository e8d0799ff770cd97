#pragma once
// A turn's scratch state and what waits for the lock: the per-turn fields the session's owner keeps
// (`TurnScratch`, with the coalesced stream text not yet told, `StreamDelta`), the file work and
// events that wait until the record's lock is released (`AfterLock`), and the log targets of the
// turn's steps.
//
// The turn's steps (turn/prepare.hpp, stream/reply.hpp, stream/turn_end.hpp) run while the caller
// holds the lock of the slot or map that holds the record (live slot or background sessions).
// Nothing in them writes a file: journal changes go to the open journal's model
// (store/journal_book.hpp), index changes are deferred field patches, and what must touch a file
// (the turn lease, the forced journal write at turn end) is collected in `AfterLock` for the caller
// to run once the lock is released.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session_manager/registry/manager.hpp"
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
  std::optional<SteadyTime> last_chunk_at;  // the last streamed text of the turn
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

}  // namespace vorrel::session_manager
