#pragma once
// The tool ledger file, `audit/tool_ledger.jsonl` under the data root: one JSON line per tool
// start, tool end and permission decision, appended under one process-wide lock and kept within
// a size budget by rotation (the newest lines are kept). The file is private to the user (0600):
// its lines name the projects and tools of every session.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_manager/registry/tool_ledger_track.hpp"

namespace vorrel::audit_ledger {

using session_manager::events::ToolLedgerEntry;

inline constexpr std::string_view kLogTarget = "vorrel_app::audit_ledger";
inline constexpr std::uintmax_t kSizeBudgetBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kSmallLineBudget = 2000;
inline constexpr std::size_t kLargeLineBudget = 4000;

// `<data root>/audit/tool_ledger.jsonl`; creates the `audit` folder (failure ignored).
std::filesystem::path ledger_path();

// Appends the entry's line; rotates when the file then exceeds the size budget. Failures come
// back as "mkdir: …", "serialize: …", "open: …", "write: …", "write nl: …" or a rotation text.
std::expected<void, std::string> try_append(const ToolLedgerEntry& entry);
// The same, a failure logged as "append failed: …" and swallowed: the ledger never disturbs the
// session that produced the event.
void append(const ToolLedgerEntry& entry);

// Rotation of an over-budget ledger (the caller holds the ledger lock): more than 2000 lines keep
// the newest 4000; up to 2000 keep the newest half; blank lines go. Returns the number kept.
std::expected<std::size_t, std::string> rotate(const std::filesystem::path& path);

// One ledger line read back (legacy snake-case keys accepted), its fields cleaned again; none
// for a line that is not an object with a non-empty event text.
std::optional<ToolLedgerEntry> parse_line(std::string_view line);
// The entry's `ts` in milliseconds since the epoch, or none.
std::optional<std::int64_t> entry_time_ms(const ToolLedgerEntry& entry);
// The settings' retention when it is 7, 30 or 90 days, else 0 (keep everything).
std::uint32_t retention_days();
// Drops the entries older than `days` (7, 30 or 90; anything else does nothing) and the lines
// that do not parse; returns how many were dropped. The caller holds the ledger lock.
std::expected<std::uint32_t, std::string> prune_by_retention(const std::filesystem::path& path,
                                                             std::uint32_t days);

// The entries of the file, newest first: at most `limit` (200 when none, 1 for 0, at most
// 1000). A missing or unreadable ledger lists nothing. Holds the ledger lock.
std::vector<ToolLedgerEntry> list_entries(std::optional<std::uint32_t> limit);

struct AuditLedgerFilter {
  std::optional<std::string> event;
  std::optional<std::string> session_id;
  std::optional<std::string> from_ts;
  std::optional<std::string> to_ts;
};
// A bound of the filter in milliseconds: RFC 3339, or "YYYY-MM-DD" (midnight UTC; the end of
// that day when `end_of_day`); none when it does not read.
std::optional<std::int64_t> filter_bound_ms(std::string_view text, bool end_of_day);
bool filter_matches(const AuditLedgerFilter& filter, const ToolLedgerEntry& entry);
// The matching entries in file order, one JSON line each, their strings' secrets masked.
// Holds the ledger lock; "" for a missing or unreadable ledger.
std::string export_jsonl(const AuditLedgerFilter& filter);
// Prunes with `days`, or with the setting when none. Holds the ledger lock.
std::expected<std::uint32_t, std::string> prune_by_setting(std::optional<std::uint32_t> days);
// Empties the ledger file (it stays, empty; a missing one is not created). Holds the lock.
std::expected<void, std::string> clear_ledger();

}  // namespace vorrel::audit_ledger
