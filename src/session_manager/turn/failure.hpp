#pragma once
// A turn that ends in failure: the error message in the journal, "session://turn_error", and the
// record's per-turn state reset. Also the rule that picks one of two bodies of one message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/results/session.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager::process {

// The short text shown for a failure: no standard-error tail, no terminal escapes, at most 160
// bytes (then "…"), and "turn_timeout" / "agent_disconnected" for the two well-known failures.
std::string turn_error_summary(std::string_view message);
std::string turn_error_content(std::string_view code, std::string_view summary);

// The caller holds the record's lock; the forced journal write waits in `after`.
void fail_turn(SessionRecord& record, TurnScratch& scratch, App& app, const SessionError& error,
               AfterLock& after);
// A message whose turn could not begin (its chat's connect failed, `error` "CODE: words"): the
// failure is written into the chat after it, as a failed turn's is, and told as one, so that the
// chat shows it after a reload as it did live.
// Its row is marked `kSendFailureMarker`.
void record_send_failure(App& app, const std::string& session_id, std::string_view error);
inline constexpr std::string_view kSendFailureMarker = "send_failed";
inline bool send_failure_row(const store::ChatMessageStored& m) {
  return m.marker == kSendFailureMarker;
}
// Hands the pending delta to `after` and resets every per-turn field; the state stays.
void end_turn_state(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);

bool prefer_second_text(std::string_view first, std::string_view second);

}  // namespace vorrel::session_manager::process

namespace vorrel::session_manager {
struct ParkedAgents;
}

namespace vorrel::session_manager::events {

// No retry budget above this many attempts is honoured.
inline constexpr std::uint32_t kProviderHostCap = 15;

// The budget as reported, capped at the host cap; 0 counts as 1.
std::uint32_t effective_retry_budget(std::uint32_t max_retries);
// Whether the agent's retrying of the model provider has become hopeless.
bool retry_should_give_up(std::uint32_t attempt, std::uint32_t max_retries, std::string_view status,
                          std::string_view reason);
// QUOTA_EXCEEDED with the quota detail, else NETWORK_PROVIDER naming attempts and budget.
SessionError provider_failure_error(std::uint32_t attempt, std::uint32_t budget,
                                    std::string_view reason);
// The error text the outstanding prompt requests end with after a give-up.
std::string retries_exhausted_text(std::string_view reason);

// "Agent process exited ({where}code N)", "… ({where}signal SIGKILL)" or, with neither known,
// "… ({where}EOF/unknown status)"; `where` is "" or "background, ".
std::string agent_exit_text(std::optional<std::int32_t> code, std::optional<std::int32_t> signal,
                            std::string_view where = "");
// `SessionRecord::fail_with` with code AGENT_CRASHED; a refused transition changes nothing.
void fail_with_agent_crashed(SessionRecord& record, std::string message);
// The forced assistant snapshot of the reply being streamed, into the journal.
void commit_pending_assistant(SessionRecord& record, TurnScratch& scratch);
// Clears the permission, plan and question gates; the session's entry of
// "session://permissions_invalidated" when any was open.
std::optional<core::records::OpenGates> take_open_gates(SessionRecord& record,
                                                        gates::GateExtras& gates);
// A record whose agent process has ended, under its owner's lock: the streamed reply is written,
// a turn still running is booked as cancelled ("agent_exit"), open gates are taken (their
// "session://permissions_invalidated" entry added to `notices`, the plan bar settled) and the
// agent, its tools and the turn's ids are dropped. True when a turn was still running. The
// caller records the crash in its own words.
bool settle_record_after_agent_exit(SessionRecord& record, SessionOwner& owner, App& app,
                                    AfterLock& after,
                                    std::vector<core::records::OpenGates>& notices);
// Drops every parked entry of this process key; the caller holds the parked agents' lock.
void remove_all_for_key(ParkedAgents& parked, std::string_view key);

}  // namespace vorrel::session_manager::events
