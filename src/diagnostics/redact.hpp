#pragma once
// Masking of the secrets this application knows for texts that leave it: ledger lines, bundles,
// exports and the CLI output shown on the page. The stored secrets are masked by value first,
// then credential-like words, then the log redactor's patterns.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/redact.hpp"

namespace vorrel::audit_ledger {

inline constexpr std::string_view kRedacted = "[REDACTED]";
using redact::kMinKnownSecretBytes;

// The secrets known by value, in masking order: the secrets file (API keys, relay key,
// speech-to-text keys), the password of the settings' proxy address, the `api_key` values and
// bearer tokens of the agent home's `config.toml`, and the tokens of the CLI's sign-in file and
// of the saved account snapshots, the MCP sign-in tokens (`mcp_credentials.json` of either agent
// home) and the chat-platform channels' secrets (`remote/channel-secrets.json`). Read afresh at
// every call; unreadable sources add nothing.
std::vector<std::string> known_secrets();

// The `api_key` values of a `config.toml` text (line-based, not parsed as TOML) and the tokens
// of its `Bearer …` words, each at least 8 bytes long.
std::vector<std::string> config_toml_secrets(std::string_view text);

// Whitespace-separated words become "[REDACTED]" when longer than 20 bytes and shaped like a key
// ("sk-…", "ztr-…") or holding "Bearer".
bool is_credential_like(std::string_view word);

// One text made safe: known secrets masked, credential-like words masked, the log redactor
// applied, and every run of white space folded into one space after each word (so a non-empty
// result ends with a space and a blank text gives "").
std::string redact_secrets(std::string_view text);
// The same passes with `secrets` given (tests, and callers that redact many texts at once).
std::string redact_with(std::string_view text, const std::vector<std::string>& secrets);

// The same masking for text whose layout must survive (a file of a bundle, a log): white space
// is kept as it is, only the secrets and credential-like words are replaced.
std::string mask_keeping_layout(std::string_view text, const std::vector<std::string>& secrets);
// Every string (and object key's value) of a JSON value masked in place, so that it still parses.
void mask_json_strings(nlohmann::json& value, const std::vector<std::string>& secrets);
void mask_json_strings(nlohmann::ordered_json& value, const std::vector<std::string>& secrets);
// A text that may be JSON or JSON Lines: each line that parses is masked as JSON and written
// back compactly; other lines are masked keeping their layout.
std::string mask_file_text(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace vorrel::audit_ledger
