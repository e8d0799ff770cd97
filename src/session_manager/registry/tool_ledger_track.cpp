/*
 * Builds tool ledger entries, writes them as JSON and follows which calls are open. Free text goes
 * through `redacted_summary` before it enters an entry. `track_tool_call` updates the open and
 * finished ids and reports a change, while `record_tool_lifecycle` relies on the flags it is given
 * and does not look at those ids. Nothing here locks, so the tracking state and the open requests
 * must be guarded by whoever holds them.
 */
#include "session_manager/registry/tool_ledger_track.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/registry/services.hpp"

namespace vorrel::session_manager::events {

namespace text = core::text;

namespace {

// Tab and newline stay, while the other C0 controls, DEL and the C1 range go, so "a\r\nb" becomes
// "a\nb".
bool is_removed_control(char32_t cp) {
  return (cp < 0x20 && cp != U'\t' && cp != U'\n') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

std::string ledger_timestamp_now() {
  using namespace std::chrono;
  // The clock is read once, so that the seconds and the milliseconds belong to the same instant.
  const auto now = core::clock().now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // Before the clock's epoch the remainder is negative, so -1 becomes 999 and the field keeps
  // three digits without a sign.
  return fmt::format("{}.{:03}Z", core::time::format_utc(now, "%Y-%m-%dT%H:%M:%S"),
                     ms < 0 ? ms + 1000 : ms);
}

namespace {

// Text that is empty after cleaning becomes none, so its key is left out of the line instead of
// being written as "".
std::optional<std::string> cleaned(std::optional<std::string_view> value, std::size_t max) {
  if (!value) return std::nullopt;
  auto out = redacted_summary(*value, max);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string ledger_line_json(const ToolLedgerEntry& e) {
  // The ordered type keeps the keys in the order they are set here, where the plain one would sort
  // them. The compact dump escapes newlines, so an entry stays on one line.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["ts"] = e.ts;
  if (e.session_id) line["sessionId"] = *e.session_id;
  if (e.project_path) line["projectPath"] = *e.project_path;
  line["toolName"] = e.tool_name;
  line["event"] = e.event;
  if (e.permission) line["permission"] = *e.permission;
  if (e.outcome) line["outcome"] = *e.outcome;
  if (e.summary) line["summary"] = *e.summary;
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_tool_ledger_entry(const ToolLedgerSink& sink, const ToolLedgerEntry& entry) {
  // Calling an empty `std::function` would throw.
  if (sink) sink(entry);
}

// The order of steps matters. Controls go before masking, since one inside a secret could keep it
// from being recognised. The cut comes last, since half a secret might no longer be recognised
// either, and after the trim, so that outer blanks use up none of the cap.
std::string redacted_summary(std::string_view input, std::size_t max_chars) {
  // Invalid UTF-8 from an agent becomes U+FFFD first, so that the character cap is exact.
  const std::string checked = text::lossy_utf8(input);
  std::string valid;
  // `decode_utf8_at` sets `len` to the size of the character just read, and the loop advances by
  // it.
  for (std::size_t i = 0, len = 0; i < checked.size(); i += len) {
    const char32_t cp = text::decode_utf8_at(checked, i, len);
    if (!is_removed_control(cp)) text::append_utf8(valid, cp);
  }
  const auto masked = redact::redact_secrets(valid);
  return text::truncate_chars(text::trim_unicode(masked), max_chars);
}

ToolLedgerEntry build_tool_ledger_entry(std::string_view session_id,
                                        std::optional<std::string_view> project_path,
                                        std::string_view tool_name, std::string_view event,
                                        std::optional<std::string_view> permission,
                                        std::optional<std::string_view> outcome,
                                        std::optional<std::string_view> summary) {
  ToolLedgerEntry entry;
  entry.ts = ledger_timestamp_now();
  entry.tool_name = redacted_summary(tool_name, kLedgerFieldChars);
  if (entry.tool_name.empty()) entry.tool_name = "unknown";
  // The three known events pass unchanged, and any other name is cleaned like the rest of the
  // text.
  entry.event = (event == "tool_start" || event == "tool_end" || event == "permission")
                    ? std::string(event)
                    : redacted_summary(event, kLedgerFieldChars);
  entry.permission = cleaned(permission, kLedgerFieldChars);
  entry.outcome = cleaned(outcome, kLedgerFieldChars);
  entry.summary = cleaned(summary, kLedgerSummaryChars);
  // An empty session id ends up as none, so the line has no "sessionId".
  entry.session_id = cleaned(session_id, kLedgerFieldChars);
  entry.project_path = cleaned(project_path, kLedgerPathChars);
  return entry;
}

// Case is ignored. An empty or unknown status counts as still running.
bool is_final_tool_status(std::string_view status) {
  const auto s = status.empty() ? std::string("in_progress") : text::ascii_lower(status);
  return s == "error" || s == "failed" || s == "complete" || s == "completed" || s == "canceled" ||
         s == "cancelled" || s == "rejected";
}

// Writes at most one entry per report. A caller that takes `already_finished` from
// `finished_tool_ids` must read it before `track_tool_call` handles a final status, because that
// call adds the id. A call first seen with a final status gets a "tool_end" without a
// "tool_start".
void record_tool_lifecycle(const ToolLedgerSink& sink, std::string_view session_id,
                           std::optional<std::string_view> project_path, std::string_view tool_name,
                           std::string_view status, std::optional<std::string_view> summary,
                           bool opened_now, bool already_finished) {
  const std::string_view name = tool_name.empty() ? std::string_view("tool") : tool_name;
  if (!is_final_tool_status(status)) {
    if (opened_now)
      append_tool_ledger_entry(
          sink, build_tool_ledger_entry(session_id, project_path, name, "tool_start", std::nullopt,
                                        std::nullopt, summary));
    return;
  }
  if (already_finished) return;
  const auto lower = text::ascii_lower(status);
  // Every other final status, cancelled and rejected included, is written as "err".
  const std::string_view outcome = (lower == "complete" || lower == "completed") ? "ok" : "err";
  append_tool_ledger_entry(sink, build_tool_ledger_entry(session_id, project_path, name, "tool_end",
                                                         std::nullopt, outcome, summary));
}

// Returns true only when the set of open calls changes: "pending", "pending", "completed",
// "completed" gives true, false, true, false. A first report that is already final gives false but
// still marks the id finished.
bool track_tool_call(ToolCallTracking& t, std::string_view tool_call_id, std::string_view status) {
  const std::string id(tool_call_id);
  if (is_final_tool_status(status)) {
    t.finished_tool_ids.insert(id);
    t.tool_started_at.erase(id);
    return t.open_tool_ids.erase(id) > 0;
  }
  // A late running report must not reopen a finished call.
  if (t.finished_tool_ids.contains(id)) return false;
  // Set on each running report, so a repeated one moves the time forward.
  t.tool_started_at[id] = core::clock().steady_now();
  return t.open_tool_ids.insert(id).second;
}

// Finishes a call without a status report. The id stays in the finished set, so later running
// reports for it are refused.
void mark_tool_finished(ToolCallTracking& t, std::string_view tool_call_id) {
  if (tool_call_id.empty()) return;
  const std::string id(tool_call_id);
  t.finished_tool_ids.insert(id);
  t.open_tool_ids.erase(id);
  t.tool_started_at.erase(id);
}

OpenPermissionRequest open_permission_request(std::string_view tool_name,
                                              std::string_view summary) {
  // Cleaned when stored, so the kept request does not hold the raw text.
  auto name = redacted_summary(tool_name, kLedgerFieldChars);
  auto cut = redacted_summary(summary, kLedgerSummaryChars);
  return {.tool_name = name.empty() ? std::string("unknown") : name,
          .summary = cut.empty() ? std::nullopt : std::optional<std::string>(cut)};
}

void OpenPermissionRequests::remember(std::uint64_t rpc_id, OpenPermissionRequest request) {
  // Checked before the insert, so the table can reach one entry above the constant. The next call
  // then drops all older requests, and `take` finds none for them.
  if (entries_.size() > kMaxOpenPermissionRequests) entries_.clear();
  entries_.insert_or_assign(rpc_id, std::move(request));
}

std::optional<OpenPermissionRequest> OpenPermissionRequests::take(std::uint64_t rpc_id) {
  // Taking removes the request, so a second `take` for the same id gives none.
  auto node = entries_.extract(rpc_id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// Returns a copy of the ids, so a caller can `take` requests while walking the list.
std::vector<std::uint64_t> OpenPermissionRequests::ids() const {
  std::vector<std::uint64_t> out;
  out.reserve(entries_.size());
  for (const auto& [id, request] : entries_) out.push_back(id);
  return out;
}

}  // namespace vorrel::session_manager::events
