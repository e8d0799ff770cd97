#pragma once
// The chat turns in flight, kept on disk (remote/running-turns.json) while each runs, so that a
// host that dies in the middle of a turn leaves a trace: the next bridge start tells each of
// those chats that its turn was interrupted, once, instead of leaving it waiting for a reply that
// will never come.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote_im/agent_groups.hpp"
#include "remote_im/engine.hpp"

namespace vorrel::remote_im::turn_records {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::turn_records";

// Where the turn's answer would have gone; no message text is kept.
struct TurnRecord {
  std::string id;
  std::string channel;
  std::string instance_id;
  std::string chat_id;
  std::string message_id;
  std::string sender_id;
  std::optional<std::string> thread_id;
  std::uint64_t started_at = 0;  // Unix seconds
  // The process groups the turn's agent runs were started in, each recorded at its start.
  std::vector<agent_groups::Group> agent_groups;
};

// How long a group left by a dead host gets after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kLeftGroupGrace{2000};

std::filesystem::path records_path();

// Records a turn for `message` unless `cancelled` says it ended already; the test and the write
// are one step against `close` and `take_left`. Gives the record's id, none when nothing was
// written (a write that fails is logged and the turn runs unrecorded).
std::optional<std::string> open(const InboundMessage& message,
                                const std::function<bool()>& cancelled);

// Ends the record `id` when `answered` says the turn reached its chat or its user stopped it
// (then it is removed); otherwise it stays for the next start to answer. Gives `answered`'s
// value.
bool close(const std::string& id, const std::function<bool()>& answered);

// Adds the process group of one of the turn's agent runs to the record `id`.
void add_group(const std::string& id, const agent_groups::Group& group);

// Ends what the recorded agent groups of every record left running (`agent_groups::end_left`)
// and drops the groups from the records.
void end_left_groups(std::chrono::milliseconds grace = kLeftGroupGrace);

// Takes out the records that `can_answer` accepts (in file order) and removes them from the file
// before they are handed back, so that each is answered at most once.
std::vector<TurnRecord> take_left(const std::function<bool(const TurnRecord&)>& can_answer);

// Answers each record that a host (or bridge) left when it ended during the turn, once, to its
// chat with the failed-turn text, in the background and only after the processes that those
// turns left running have ended (`end_left_groups`); records of instances that this engine does
// not serve wait for a later start.
void answer_left(const std::shared_ptr<ImEngine>& engine);

// The message that the answer of a left record replies to.
InboundMessage message_of(const TurnRecord& record);

}  // namespace vorrel::remote_im::turn_records
