#pragma once
// Bringing an App session's journal up to date from the agent CLI's own transcript of the same
// session: tool steps that never reached the journal (or reached it with a poorer text),
// assistant answers that are missing or were cut short, and the file references of user prompts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/journal.hpp"

namespace vorrel::session_manager::cli_sessions {

struct CliToolInfo {
  std::string name;
  std::string label;
  std::optional<std::string> input_preview;
};
using CliToolInfos = std::unordered_map<std::string, CliToolInfo>;

struct CliTranscriptEntry {
  std::string role;  // "user", "assistant" or "tool"
  std::string text;
  std::optional<std::string> tool_call_id;  // tool entries only (may be empty)
};

// "tool_call" updates of updates.jsonl, keyed by the trimmed tool call id (later lines win).
CliToolInfos tool_infos_from_updates(const std::vector<nlohmann::json>& lines);
// "tool_started"/"tool_completed" lines of events.jsonl (read only when updates gave nothing).
CliToolInfos tool_infos_from_events(const std::vector<nlohmann::json>& lines);
// The usable lines of chat_history.jsonl, in file order.
std::vector<CliTranscriptEntry> transcript_entries(const std::vector<nlohmann::json>& lines);

// The "tool_step|completed|name|display" text of one tool result.
std::string tool_step_text(const CliTranscriptEntry& entry, const CliToolInfos& infos);

// Which of two bodies of one journal message to keep: true when the second replaces the first.
using PreferSecond = std::function<bool(std::string_view first, std::string_view second)>;

struct ReconcileContext {
  std::chrono::system_clock::time_point started_at;  // created messages: + n ms
  std::function<std::string()> new_message_id;
  PreferSecond prefer_second;
};

struct Reconciled {
  std::vector<store::ChatMessageStored> journal;
  std::uint32_t changed = 0;   // tool steps and assistant answers
  std::uint32_t repaired = 0;  // user messages given their attachments
  std::uint32_t total() const { return changed + repaired; }
};

// The pure merge: the reconciled journal from the stored one and the transcript.
Reconciled reconcile_messages(std::vector<store::ChatMessageStored> journal,
                              const std::vector<CliTranscriptEntry>& entries,
                              const CliToolInfos& infos, const ReconcileContext& context);

// The merge against the files: the count written, or an error text (no session folder, a
// failed journal write).
std::expected<std::uint32_t, std::string> reconcile_journal(std::string_view session_id,
                                                            std::string_view agent_session_id,
                                                            const std::optional<std::string>& cwd,
                                                            std::string_view session_data_mode,
                                                            const PreferSecond& prefer_second);

// The entry for the turn's end and the journal readers: 0 when nothing changed or anything
// failed; never an error.
std::uint32_t reconcile_journal_from_cli(std::string_view session_id,
                                         const PreferSecond& prefer_second);

}  // namespace vorrel::session_manager::cli_sessions
