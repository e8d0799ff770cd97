#pragma once
// What a hook prints, made fit to show: each line masked for secret-like keys, vendor token
// prefixes and bearer tokens, and the whole text capped.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorrel::hooks {

inline constexpr std::size_t kOutputCapChars = 16384;

// One line (without its terminator) with secrets masked; applying it twice changes nothing.
std::string redact_line(std::string_view line);
// Line by line through `redact_line` (CR LF becomes LF), then cut to 16,383 characters and "…"
// when longer than 16,384. The text must be valid UTF-8.
std::string sanitize_output(std::string_view text);

}  // namespace vorrel::hooks
