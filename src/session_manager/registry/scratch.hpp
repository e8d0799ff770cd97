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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/emitter.hpp"
#include "core/results/session.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {

namespace stream {
struct CheckpointTimer;
}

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
  // Where a reply's text begins in its message (UTF-16 code units of the text before it): a
  // page that read the message meanwhile places the delta by it instead of adding it again.
  std::optional<std::size_t> at;
};

// The ids the agent gives its messages or tool calls, as this session stores them. An agent may
// number them afresh in each process (or each turn): an id that an earlier turn already stored is
// stored with a suffix ("msg-0~2") instead, so that an event of this turn never replaces a row of
// an earlier one. Within a turn the agent's id always finds the same stored id; the look-up for a
// new id happens once, the ones after it compare one string.
class TurnIds {
 public:
  // The stored id of the agent's `id` in this turn, chosen on its first use: `id` itself unless
  // an earlier turn used it (in this run, or `taken` says a stored row has it), else the first
  // free `id~N` from N = 2.
  template <class Taken>
  const std::string& stored(const std::string& id, Taken&& taken) {
    if (const std::string* known = find(id)) return *known;
    return add(id, [&](const std::string& candidate) {
      return used_earlier(candidate) || taken(candidate);
    });
  }
  // The stored id when this turn has seen `id`, else none.
  const std::string* find(const std::string& id) const;
  // This turn's ids become earlier ones (the last 256 are remembered).
  void next_turn();

 private:
  bool used_earlier(const std::string& stored) const;
  const std::string& add(const std::string& id,
                         const std::function<bool(const std::string&)>& taken);

  std::vector<std::pair<std::string, std::string>> turn_;  // the agent's id, the stored id
  std::vector<std::string> earlier_;                       // stored ids of earlier turns
  mutable std::size_t last_ = 0;                           // where the last look-up found its id
};

// The per-turn fields of a session that the record does not carry (its owner keeps them).
struct TurnScratch {
  std::string pending_text, pending_thought;
  // The length of `pending_text` in UTF-16 code units, none once it holds a chunk that is not
  // UTF-8 (the page's copy then differs from it); and where the text appended last begins in it.
  std::optional<std::size_t> text_units = 0, last_text_at;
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
  // A chunk's checkpoint was deferred: the journal lacks text the page was told.
  bool checkpoint_owed = false;
  // Takes the deferred checkpoint should no chunk follow (stream/checkpoint_timer.hpp).
  std::shared_ptr<stream::CheckpointTimer> checkpoint_timer;
  std::uint32_t tool_event_count = 0, stall_prompt_count = 0;
  SteadyTime last_progress_at{};
  std::optional<SteadyTime> last_stall_prompt_at;
  std::set<std::string> finished_tool_ids;
  std::map<std::string, SteadyTime> tool_started_at;
  std::optional<SteadyTime> last_tool_heartbeat_at;
  // The step text of each open tool call as its last report left it: the journal row a call
  // that never finishes is kept by when it is given up.
  std::map<std::string, std::string> open_tool_steps;
  // The card of each open tool call as the page was last told it ("session://tool"): a call the
  // host ends is told ended on the same card.
  std::map<std::string, core::records::ToolCard> open_tool_cards;
  // What an open call's earlier reports gave: the report that finishes the call often carries
  // only its status (an edit's change, before and after, and the file the call touches).
  struct CallCarry {
    std::optional<std::string> before, after, location;
  };
  std::map<std::string, CallCarry> call_carry;
  // The agent's message and tool call ids as this turn stores them: a late chunk of an ended
  // turn, or an agent that numbers afresh, never rewrites an earlier turn's stored row.
  TurnIds message_ids, tool_ids;
  // The stored ids of the messages this turn closed when the agent went on under a new id.
  std::vector<std::string> closed_message_ids;

  // Starts a new turn's scratch; the ids seen so far are remembered as earlier ones.
  void reset();
  // Adds streamed reply text to `pending_text`, counted.
  void append_text(std::string_view text);
  // The reply's text, thought and attachments gone: a new message begins.
  void clear_reply();
};

// File work and events that wait until the record's lock is released: `run` does the file work,
// then tells the events in the order they were added.
struct AfterLock {
  std::string session_id;
  std::optional<std::pair<std::optional<std::string>, std::string>> begin_lease;  // agent sid, turn
  bool clear_lease = false;
  bool interrupt_lease = false;
  bool force_journal = false;
  mutable std::vector<core::MadeEvent> events;
  // Events told by their text alone (`core::Emitter::text_told`), kept apart while no other
  // event waits: told after the lock as they came, no `core::Event` built for them.
  struct Text {
    core::EventText text;
    bool mirror = false;
  };
  mutable std::vector<Text> texts;
  core::Emitter* emitter = nullptr;

  // An event of the catalogue, its payload the record the event declares: to every window, or
  // to every window and the mirror's clients.
  template <class P>
  void emit(App& app, const core::events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
    publish(app, core::Emitter::made_event(kind, payload, false));
  }
  template <class P>
  void emit_with_mirror(App& app, const core::events::Kind<P>& kind,
                        const std::type_identity_t<P>& payload) {
    publish(app, core::Emitter::made_event(kind, payload, true));
  }
  // A state event (`state_event`): in its keys' order, told only when changed.
  void emit_state(App& app, const StateKind& kind, const core::records::SessionStatePayload& state);
  // An event made whole by the caller (its text written).
  void publish(App& app, core::MadeEvent event);
  // An event of the catalogue told by its text alone (written from its record, no JSON built)
  // when the emitter takes it so, else made whole (with its payload while a listener reads
  // payloads): to every window, and to the mirror's clients when `mirror`.
  template <class P>
  void publish_text(App& app, const core::events::Kind<P>& kind,
                    const std::type_identity_t<P>& payload, bool mirror) {
    switch (text_road(app)) {
      case TextRoad::HeldApart:
        texts.push_back({core::EventText(kind, payload), mirror});
        return;
      case TextRoad::Text:
        return publish(app, core::Emitter::text_event(core::EventText(kind, payload), mirror));
      case TextRoad::Payload:
        return publish(app, core::Emitter::made_event(kind, payload, mirror));
    }
  }
  // Work for the blocking pool (a lease or a forced journal write).
  bool has_file_work() const;
  void run() const;
  // Only the events (what the file work would have told after it).
  void tell() const;

 private:
  // How an event told by its text goes: held apart and told by its text alone, made an event
  // with its text alone (no listener reads payloads), or made whole with its payload.
  enum class TextRoad { HeldApart, Text, Payload };
  TextRoad text_road(App& app);
};

}  // namespace vorrel::session_manager
