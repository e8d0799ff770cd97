#pragma once
// Secret redaction for texts that leave the process boundary (logs first of all): API keys,
// bearer tokens and the values of secret-looking assignments are replaced by "[REDACTED]".
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorrel::redact {

inline constexpr std::string_view kMask = "[REDACTED]";
// A known secret shorter than this is never masked by value (it would mask ordinary words).
inline constexpr std::size_t kMinKnownSecretBytes = 8;

std::string redact_secrets(std::string_view text);
// Every occurrence of a known secret in `text` becomes "[REDACTED]", left to right without
// overlap; an empty secret changes nothing.
void mask_known(std::string& text, std::string_view secret);

// The line rules of the previews of configuration and memory files and of hook output: one set
// of secret-like key names and known token prefixes.
//
// Key-name fragments (lower case) that make a value a secret.
std::span<const std::string_view> secret_key_fragments();
// Secret keys (two forms), restricted keys, the vendor's keys, five kinds of repository-host
// tokens, two chat-bot tokens, two cloud access-key ids and deployment keys.
std::span<const std::string_view> token_prefixes();

struct KeyValueRule {
  // What may stand between key and value; the first of them in the line counts.
  std::string_view separators = "=:";
  // A key-name fragment anywhere in the line counts, not only in the text before the separator.
  bool whole_line = false;
};
// A line that names a secret: kept up to and with its first separator, then " [REDACTED]";
// nothing for any other line (or one without a separator).
std::optional<std::string> mask_key_value(std::string_view line, KeyValueRule rule = {});
// Each token prefix followed by 12 or more token characters (ASCII letters, digits, "-", "." and
// "_") becomes the prefix and "[REDACTED]"; the prefixes are taken in order.
std::string mask_prefixed_tokens(std::string text);
// After the first "bearer " (any letter case), a token of at least 8 bytes up to white space
// becomes "[REDACTED]"; the word stays as it was written.
std::string mask_bearer_token(std::string line);
// The first "bearer " (any letter case) and a token of at least 8 characters up to white space
// or a quote become "Bearer [REDACTED]".
std::string mask_bearer_phrase(const std::string& line);

}  // namespace vorrel::redact
