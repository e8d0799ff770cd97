#include "hooks/redact.hpp"

#include "agent_options/config_text_view.hpp"
#include "agent_options/memory_store.hpp"
#include "core/text.hpp"

namespace vorrel::hooks {

namespace {

constexpr std::string_view kMark = "[REDACTED]";
constexpr std::size_t kMinBearerToken = 8;

// The token after the first "bearer " (any letter case), up to white space, masked when it has
// at least 8 bytes.
std::string mask_bearer(std::string line) {
  const auto lower = core::text::ascii_lower(line);
  const auto at = lower.find("bearer ");
  if (at == std::string::npos) return line;
  const auto start = at + 7;
  if (start >= line.size()) return line;
  std::size_t end = start;
  while (end < line.size()) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(line, end, len);
    if (core::text::is_unicode_space(cp)) break;
    end += len;
  }
  if (end - start >= kMinBearerToken) line.replace(start, end - start, kMark);
  return line;
}

}  // namespace

std::string redact_line(std::string_view line) {
  if (line.empty()) return {};
  if (auto masked = agent_memory::redact_key_value(line)) return std::move(*masked);
  return mask_bearer(
      agent_config_view::mask_prefixed_tokens(std::string(line), agent_memory::kTokenPrefixes));
}

std::string sanitize_output(std::string_view text) {
  std::string out;
  if (text.find('\n') == std::string_view::npos) {
    out = redact_line(text);
  } else {
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
      const auto nl = text.find('\n', start);
      auto line =
          text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += redact_line(line);
      if (nl == std::string_view::npos) break;
      out += '\n';
      start = nl + 1;
    }
    if (text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  }
  if (core::text::char_count(out) > kOutputCapChars)
    out = core::text::truncate_with_ellipsis(out, kOutputCapChars);
  return out;
}

}  // namespace vorrel::hooks
