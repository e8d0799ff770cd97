/*
 * Brings a settings record into the form that is stored, and parses the background wait policy.
 * `normalize_incoming_settings` rewrites the fields in place through the small helpers; unknown
 * choices fall back to a default, and only the agents JSON can make it fail.
 * `parse_background_wait_mode` also serves the change detection, so both read a policy text the
 * same way.
 */
#include "settings/normalize.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::settings {
namespace {

using core::text::trim;

// Splits entries at commas and keeps the first of each name: {"Bash, Edit", "Bash"} gives {"Bash",
// "Edit"}. The comparison is case-sensitive, so "bash" would stay beside "Bash".
std::vector<std::string> tool_list(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string_view rest = entry;
    while (true) {
      const auto comma = rest.find(',');
      // Without a comma the position is `npos`, and `substr` then takes the whole rest. Empty
      // pieces, as in "a,,b", are dropped.
      const std::string piece(trim(rest.substr(0, comma)));
      if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) {
        out.push_back(piece);
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return out;
}

std::string single_line(std::string_view text) {
  const std::string_view t = trim(text);
  // The length 3 is needed because the set starts with a NUL, which would otherwise end the
  // literal and leave nothing to search for.
  if (t.empty() || t.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return {};
  }
  return std::string(t);
}

std::expected<std::string, std::string> agents_json(std::string_view text) {
  constexpr const char* kTooLarge = "Agents JSON is too large (max 65536 characters).";
  const std::string_view t = trim(text);
  if (t.empty()) return std::string();
  if (t.size() > kMaxAgentsJsonBytes) return std::unexpected(kTooLarge);
  auto parsed = core::json::parse(t);
  if (!parsed) return std::unexpected("Invalid JSON — fix syntax before saving.");
  if (!parsed->is_object()) {
    return std::unexpected("Agents JSON must be a JSON object map (e.g. {\"reviewer\":{…}}).");
  }
  std::string compact = core::json::compact(*parsed);
  // Checked again because writing the parsed value out can change its length, and this is the text
  // that is stored.
  if (compact.size() > kMaxAgentsJsonBytes) return std::unexpected(kTooLarge);
  return compact;
}

// The entries of `kept` must be lowercase, as the text is lowered before the comparison: "
// Segments " gives "segments".
std::string one_of(std::string_view text, std::initializer_list<std::string_view> kept,
                   std::string_view fallback) {
  const std::string lower = core::text::ascii_lower(trim(text));
  for (auto k : kept) {
    if (lower == k) return lower;
  }
  return std::string(fallback);
}

}  // namespace

// Works from top to bottom, so an error leaves the tool lists and the profile path rewritten and
// the later fields as they came. Use the record only after success.
std::expected<void, std::string> normalize_incoming_settings(vorrel::settings::AppSettings& s) {
  s.disallowed_tools = tool_list(s.disallowed_tools);
  s.allowed_tools = tool_list(s.allowed_tools);
  s.agent_profile_path = single_line(s.agent_profile_path);
  auto agents = agents_json(s.agents_json);
  if (!agents) return std::unexpected(agents.error());
  s.agents_json = std::move(*agents);
  // Replaces the accepted spellings with one: "Seconds" is stored as "timeout", and an unknown
  // text as "wait".
  switch (vorrel::settings::parse_background_wait_mode(s.background_wait_policy)) {
    case vorrel::settings::BackgroundWaitMode::NoWait:
      s.background_wait_policy = "no_wait";
      break;
    case vorrel::settings::BackgroundWaitMode::Timeout:
      s.background_wait_policy = "timeout";
      break;
    case vorrel::settings::BackgroundWaitMode::Wait:
      s.background_wait_policy = "wait";
      break;
  }
  s.background_wait_timeout_sec = std::clamp<std::uint32_t>(s.background_wait_timeout_sec, 1, 3600);
  s.compaction_mode = one_of(s.compaction_mode, {"summary", "segments", "transcript"}, "summary");
  s.compaction_detail =
      one_of(s.compaction_detail, {"verbose", "minimal", "none", "balanced"}, "verbose");
  const auto days = s.audit_ledger_retention_days;
  if (days != 7 && days != 30 && days != 90) s.audit_ledger_retention_days = 0;
  // Zero is replaced before the cap, since `min` alone would keep it: 0 becomes 3, and 50 becomes
  // 20.
  if (s.todo_gate_max_fires_per_prompt == 0) s.todo_gate_max_fires_per_prompt = 3;
  s.todo_gate_max_fires_per_prompt = std::min<std::uint32_t>(s.todo_gate_max_fires_per_prompt, 20);
  return {};
}

}  // namespace vorrel::settings

namespace vorrel::settings {

BackgroundWaitMode parse_background_wait_mode(std::string_view text) {
  auto t = core::text::ascii_lower(core::text::trim_unicode(text));
  // Dashes become underscores so that "No-Wait" matches "no_wait". Empty or unknown text means
  // `Wait`.
  std::replace(t.begin(), t.end(), '-', '_');
  if (t == "false" || t == "nowait" || t == "no_wait") return BackgroundWaitMode::NoWait;
  if (t == "timed" || t == "timeout" || t == "secs" || t == "seconds")
    return BackgroundWaitMode::Timeout;
  return BackgroundWaitMode::Wait;
}

}  // namespace vorrel::settings
