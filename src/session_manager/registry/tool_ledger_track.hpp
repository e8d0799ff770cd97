#pragma once
// What the session layer writes into the tool ledger: one entry per tool start, tool end and
// permission decision, its fields cleaned and capped; the per-session tracking of open and
// finished tool calls that decides when a start or an end is recorded; and the process-wide
// table of permission requests shown and not yet decided.
//
// Entries are handed to the ledger sink (the audit ledger file, installed at start-up). Callers
// append after releasing any session lock: the sink does file work.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/results/diagnostics.hpp"

namespace vorrel::session_manager::events {

inline constexpr std::size_t kLedgerFieldChars = 120;
inline constexpr std::size_t kLedgerSummaryChars = 240;
inline constexpr std::size_t kLedgerPathChars = 512;
inline constexpr std::size_t kMaxOpenPermissionRequests = 512;

// An entry as the ledger file and the page hold it.
using ToolLedgerEntry = core::records::LedgerEntry;

// The ledger line's JSON text: compact, keys ts, sessionId, projectPath, toolName, event,
// permission, outcome, summary, absent members left out.
std::string ledger_line_json(const ToolLedgerEntry& entry);

// Now as an entry's `ts`: RFC 3339, UTC, milliseconds, "Z".
std::string ledger_timestamp_now();

// Where built entries go (the manager's services carry it). Unset: entries are dropped.
using ToolLedgerSink = std::function<void(const ToolLedgerEntry&)>;
void append_tool_ledger_entry(const ToolLedgerSink& sink, const ToolLedgerEntry& entry);

// Secrets masked, control characters (but tab and line feed) removed, trimmed, cut to
// `max_chars` characters.
std::string redacted_summary(std::string_view text, std::size_t max_chars);

ToolLedgerEntry build_tool_ledger_entry(std::string_view session_id,
                                        std::optional<std::string_view> project_path,
                                        std::string_view tool_name, std::string_view event,
                                        std::optional<std::string_view> permission,
                                        std::optional<std::string_view> outcome,
                                        std::optional<std::string_view> summary);

// "error", "failed", "complete", "completed", "canceled", "cancelled", "rejected" (ASCII case
// ignored; an empty status is "in_progress").
bool is_final_tool_status(std::string_view status);

// Appends a "tool_start" for a non-final status that opened the call, a "tool_end" ("ok" or
// "err") for the first final status, written to `sink`; nothing otherwise.
void record_tool_lifecycle(const ToolLedgerSink& sink, std::string_view session_id,
                           std::optional<std::string_view> project_path, std::string_view tool_name,
                           std::string_view status, std::optional<std::string_view> summary,
                           bool opened_now, bool already_finished);

using SteadyTime = std::chrono::steady_clock::time_point;

// The session's tool-call bookkeeping (the record's lock is held by the caller).
struct ToolCallTracking {
  std::set<std::string> open_tool_ids;
  std::map<std::string, SteadyTime> tool_started_at;
  std::set<std::string> finished_tool_ids;
  void clear() {
    open_tool_ids.clear();
    tool_started_at.clear();
    finished_tool_ids.clear();
  }
};

// A final status closes the call (true when it was open); a non-final one opens or refreshes it
// unless it already finished (true only for the event that opened it).
bool track_tool_call(ToolCallTracking& tracking, std::string_view tool_call_id,
                     std::string_view status);
void mark_tool_finished(ToolCallTracking& tracking, std::string_view tool_call_id);

// What the ledger line of a permission answer names about its request.
struct OpenPermissionRequest {
  std::string tool_name;
  std::optional<std::string> summary;
};
// The request as its ledger line will name it: redacted and cut to the ledger's sizes (built before
// the session's lock is taken).
OpenPermissionRequest open_permission_request(std::string_view tool_name, std::string_view summary);
// One session's open permission requests, keyed by JSON-RPC id; held by the session's owner.
class OpenPermissionRequests {
 public:
  // Past the bound the table starts afresh.
  void remember(std::uint64_t rpc_id, OpenPermissionRequest request);
  std::optional<OpenPermissionRequest> take(std::uint64_t rpc_id);
  // The ledger's clear command forgets them all.
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  // The ids of the requests still open, lowest first.
  std::vector<std::uint64_t> ids() const;

 private:
  std::map<std::uint64_t, OpenPermissionRequest> entries_;
};

}  // namespace vorrel::session_manager::events
