#pragma once
// Secret redaction for texts that leave the process boundary (logs first of all): API keys,
// bearer tokens and the values of secret-looking assignments are replaced by "[REDACTED]".
#include <string>
#include <string_view>

namespace vorrel::redact {

inline constexpr std::string_view kMask = "[REDACTED]";

std::string redact_secrets(std::string_view text);

}  // namespace vorrel::redact
