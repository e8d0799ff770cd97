/*
 * Turns free failure text into a session error code by looking for known substrings.
 * classify_error runs the sandbox test, then the quota test, then broader marker lists, and the
 * first match decides, so the order of the tests is part of the result. Callers lower-case the
 * text before matching, while messages are cut from the original so that its case survives. No
 * state is kept between calls.
 */
#include "acp_client/errors.hpp"

#include <array>
#include <initializer_list>

#include "acp_client/text_util.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace {

// Markers match as plain substrings, even inside longer words, and must be written in lower case
// because callers pass lowered text.
bool has_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  for (auto m : markers)
    if (text.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view code_name(SessionErrorCode code) {
  // Indexed by the enum's numeric value, so the names must stay in the order of SessionErrorCode,
  // 0 to 8.
  static constexpr std::array<std::string_view, 9> names{
      "CLI_NOT_FOUND",  "AUTH_FAILED",   "NETWORK_PROVIDER", "AGENT_CRASHED",  "QUOTA_EXCEEDED",
      "CONNECT_FAILED", "PROCESS_LIMIT", "CLI_TOO_OLD",      "SANDBOX_BLOCKED"};
  return names[static_cast<std::size_t>(code)];
}

bool is_sandbox_failure(std::string_view text) {
  auto t = core::text::ascii_lower(text);
  if (has_any(t, {"bwrap", "setting up uid map"})) return true;
  // A uid map mention counts only beside a denial: "write uid map: Operation not permitted"
  // matches, "uid map written" does not.
  if (t.find("uid map") != std::string::npos &&
      has_any(t, {"permission denied", "operation not permitted"}))
    return true;
  if (has_any(t, {"apparmor_restrict_unprivileged_userns", "unprivileged user namespace"}))
    return true;
  return t.find("user namespace") != std::string::npos &&
         has_any(t, {"permission denied", "operation not permitted", "restricted"});
}

bool is_quota_exhausted(std::string_view text) {
  if (text.empty()) return false;
  auto t = core::text::ascii_lower(text);
  return has_any(
      t, {"free-usage-exhausted", "free_usage_exhausted", "usage-exhausted", "usage_exhausted",
          "quota exceeded", "quota_exceeded", "included free usage", "included usage exhausted",
          "you've used all", "you have used all", "used all the included", "out of credits",
          "insufficient credit", "额度用尽", "额度已用尽", "额度已用完", "免費額度", "免费额度已"});
}

std::string shorten_quota_detail(std::string_view text) {
  std::string_view part = text;
  if (auto at = part.find("tokens (actual"); at != std::string_view::npos) {
    part = part.substr(0, at);
    for (;;) {
      if (!part.empty() && (part.back() == '-' || part.back() == ' ')) {
        part.remove_suffix(1);
      } else if (part.ends_with("\u2013") || part.ends_with("\u2014")) {
        // Both dashes take three bytes in UTF-8, so a whole character is removed.
        part.remove_suffix(3);
      } else {
        break;
      }
    }
  }
  auto trimmed = trim_ws(part);
  if (core::text::char_count(trimmed) <= 280) return std::string(trimmed);
  return core::text::truncate_chars(trimmed, 280) + "\u2026";
}

std::string extract_quota_detail(std::string_view text) {
  auto trimmed = trim_ws(text);
  if (trimmed.empty()) return "Included usage is exhausted";
  auto lower = core::text::ascii_lower(trimmed);
  for (std::string_view code :
       {"free-usage-exhausted:", "free_usage_exhausted:", "usage-exhausted:", "usage_exhausted:",
        "quota_exceeded:", "quota exceeded:"}) {
    // Offsets found in the lowered copy index the original text, so lowering must keep byte
    // positions.
    auto at = lower.find(code);
    if (at == std::string::npos) continue;
    auto rest = trim_ws(trimmed.substr(at + code.size()));
    // A code with nothing after it is passed over. "Error: quota_exceeded: Out of credits" gives
    // "Out of credits", but "Error: quota_exceeded:" ends up returned whole.
    if (!rest.empty()) return shorten_quota_detail(rest);
  }
  for (std::string_view phrase :
       {"you've used all", "you have used all", "used all the included"}) {
    auto at = lower.find(phrase);
    // Unlike the codes above, the phrase itself stays in the detail.
    if (at != std::string::npos) return shorten_quota_detail(trim_ws(trimmed.substr(at)));
  }
  return shorten_quota_detail(trimmed);
}

SessionError classify_error(std::string_view text) {
  using C = SessionErrorCode;
  if (is_sandbox_failure(text)) return {C::SANDBOX_BLOCKED, std::string(text)};
  // Exhausted quota gets a shortened detail; the looser limit markers below, such as "rate limit",
  // give the same code with the full text.
  if (is_quota_exhausted(text)) return {C::QUOTA_EXCEEDED, extract_quota_detail(text)};
  auto t = unicode_lower(text);
  auto msg = std::string(text);
  if (has_any(t, {"quota", "rate limit", "rate_limit", "429", "not entitled", "insufficient credit",
                  "out of credits", "usage limit"}))
    return {C::QUOTA_EXCEEDED, msg};
  if (has_any(t, {"could not connect", "edit aborted", "no active session", "acp client missing",
                  "no session"}))
    return {C::CONNECT_FAILED, msg};
  // Catches wordings where the two parts are apart, such as "API key is invalid".
  bool api_key = t.find("api key") != std::string::npos &&
                 has_any(t, {"incorrect", "invalid", "missing", "not provided", "provided"});
  if (api_key || has_any(t, {"401", "auth", "unauthor", "login", "access denied",
                             "authentication code", "incorrect api key", "invalid api key",
                             "invalid or expired credentials", "bad-credentials", "bad credentials",
                             "no auth context", "subscription", "billing", "payment"}))
    return {C::AUTH_FAILED, msg};
  // Comes after the authentication test, so "401 after timeout" is AUTH_FAILED.
  if (has_any(t, {"dns",
                  "timeout",
                  "network",
                  "5xx",
                  "503",
                  "502",
                  "504",
                  "rpc channel closed",
                  "shell_api_error",
                  "no available channels",
                  "provider retries",
                  "service unavailable",
                  "stream disconnected",
                  "stream closed",
                  "before completion",
                  "response.completed",
                  "connection reset",
                  "broken pipe",
                  "econnreset",
                  "temporarily unavailable"}))
    return {C::NETWORK_PROVIDER, msg};
  if (t.find("not found") != std::string::npos && t.find("cli") != std::string::npos)
    return {C::CLI_NOT_FOUND, msg};
  // Unmatched text, empty included, ends here. PROCESS_LIMIT and CLI_TOO_OLD are never returned by
  // this function.
  return {C::AGENT_CRASHED, msg};
}

}  // namespace vorrel::acp_client
