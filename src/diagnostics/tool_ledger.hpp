#pragma once
// The tool ledger file, `audit/tool_ledger.jsonl` under the data root: one JSON line per tool
// start, tool end and permission decision, appended under one process-wide lock and kept within
// a size budget by rotation (the newest lines are kept).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "session_manager/tool_ledger_track.hpp"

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
// for a line that is not an object with a known event.
std::optional<ToolLedgerEntry> parse_line(std::string_view line);
// The entry's `ts` in milliseconds since the epoch, or none.
std::optional<std::int64_t> entry_time_ms(const ToolLedgerEntry& entry);
// The settings' retention when it is 7, 30 or 90 days, else 0 (keep everything).
std::uint32_t retention_days();
// Drops the entries older than `days` (7, 30 or 90; anything else does nothing) and the lines
// that do not parse; returns how many were dropped. The caller holds the ledger lock.
std::expected<std::uint32_t, std::string> prune_by_retention(const std::filesystem::path& path,
                                                             std::uint32_t days);

// Routes the session layer's ledger entries into this file.
void install_as_session_ledger();

}  // namespace vorrel::audit_ledger
