/*
 * Masks secrets one line at a time and then caps the joined text, leaning on the shared masking
 * helpers for the patterns.
 */
#include "hooks/redact.hpp"

#include "core/redact.hpp"
#include "core/text.hpp"

namespace vorrel::hooks {

std::string redact_line(std::string_view line) {
  if (line.empty()) return {};
  // A key-value match settles the line at once; the token masks run only on lines without one.
  if (auto masked = redact::mask_key_value(line, {.whole_line = true})) return std::move(*masked);
  return redact::mask_bearer_token(redact::mask_prefixed_tokens(std::string(line)));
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
      // Drops the CR of a CR LF pair: "a\r\nb" comes out as "a\nb".
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += redact_line(line);
      if (nl == std::string_view::npos) break;
      out += '\n';
      start = nl + 1;
    }
    if (text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  }
  // Cut after masking, so a secret lying across the limit is masked while still whole.
  if (core::text::char_count(out) > kOutputCapChars)
    out = core::text::truncate_with_ellipsis(out, kOutputCapChars);
  return out;
}

}  // namespace vorrel::hooks
