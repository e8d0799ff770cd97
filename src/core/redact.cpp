/*
 * Replaces secrets in text by kMask, by several routes that share no state apart from constant
 * tables. redact_secrets makes one pass over free text and tries, at each position, bearer and
 * basic credentials, then key shapes, then key and value pairs. mask_known removes a value the
 * caller already holds. The line functions further down work from key-name fragments, token
 * prefixes or the word "bearer". Scanning is by bytes, but the two bearer functions decode UTF-8
 * to find where a token ends.
 */
#include "core/redact.hpp"

#include <array>
#include <cctype>

#include "core/text.hpp"

namespace vorrel::redact {

namespace {

// The cast matters: std::isalnum is undefined for a negative value, which a plain char outside
// ASCII can be.
bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '~' || c == '+' || c == '/' || c == '=';
}

bool key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Only `s` is lowered, so `suffix` has to be lower case already. The size test keeps the index
// subtraction from wrapping below zero.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (lower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

// Words whose assigned value is a secret ("api_key=...", "\"token\": \"...\"").
constexpr std::array<std::string_view, 10> kSecretKeys{
    "api_key",  "apikey", "api-key",       "token",  "secret",
    "password", "passwd", "authorization", "cookie", "credential"};

// Compares the end of the name: "ACCESS_TOKEN" and "signing-key" count, "token_count" and "monkey"
// do not.
bool is_secret_key(std::string_view key) {
  for (auto k : kSecretKeys)
    if (ends_with_ci(key, k)) return true;
  return ends_with_ci(key, "_key") || ends_with_ci(key, "-key");
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

// The two token rules come before the key rule, which would otherwise copy "Bearer" or a whole
// "sk-..." run as an ordinary word. Boundary tests look at `text`, not at `out`, so a mask already
// written does not affect them.
std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // "Bearer <token>" / "Basic <token>"
    if ((i == 0 || !key_char(text[i - 1])) &&
        (starts_with_ci(text.substr(i), "bearer ") || starts_with_ci(text.substr(i), "basic "))) {
      std::size_t word = starts_with_ci(text.substr(i), "bearer ") ? 7 : 6;
      std::size_t j = i + word;
      std::size_t k = j;
      while (k < text.size() && token_char(text[k])) ++k;
      // Short words are left alone: in "bearer of news" the run is "of", 2 characters, and the
      // scan falls through to the key rule.
      if (k - j >= 8) {
        out.append(text.substr(i, word));
        out.append(kMask);
        i = k;
        continue;
      }
    }
    // Provider key shapes: "sk-...", "sk_..." of some length.
    if ((i == 0 || !key_char(text[i - 1])) &&
        (text.substr(i).starts_with("sk-") || text.substr(i).starts_with("sk_"))) {
      std::size_t k = i + 3;
      while (k < text.size() && token_char(text[k])) ++k;
      // Counts the 3 prefix characters too, so at least 13 must follow. The prefix is masked with
      // the rest.
      if (k - i >= 16) {
        out.append(kMask);
        i = k;
        continue;
      }
    }
    // key = value, key: value, "key": "value"
    if (key_char(text[i]) && (i == 0 || !key_char(text[i - 1]))) {
      std::size_t k = i;
      while (k < text.size() && key_char(text[k])) ++k;
      std::string_view key = text.substr(i, k - i);
      std::size_t j = k;
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
      std::size_t sep = j;
      while (j < text.size() && text[j] == ' ') ++j;
      if (is_secret_key(key) && j < text.size() && (text[j] == '=' || text[j] == ':')) {
        ++j;
        while (j < text.size() && text[j] == ' ') ++j;
        char quote = 0;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) quote = text[j++];
        // An unquoted scheme word stays readable: "Authorization: Bearer abc" becomes
        // "Authorization: Bearer [REDACTED]". No minimum length applies, since the key already
        // marks the value.
        if (!quote &&
            (starts_with_ci(text.substr(j), "bearer ") || starts_with_ci(text.substr(j), "basic ")))
          j += starts_with_ci(text.substr(j), "bearer ") ? 7 : 6;
        std::size_t v = j;
        // A quoted value runs to the same quote character, or to the end of the text when none
        // follows, so spaces and commas inside it are masked too.
        if (quote) {
          while (v < text.size() && text[v] != quote) ++v;
        } else {
          while (v < text.size() && text[v] != ' ' && text[v] != ',' && text[v] != ';' &&
                 text[v] != '&' && text[v] != '}' && text[v] != ')' && text[v] != '\n')
            ++v;
        }
        // An empty value, as in "token=", masks nothing; the key is then copied below.
        if (v > j) {
          // Keeps key, separator, spaces and an opening quote as written; a closing quote is
          // copied by the next round.
          out.append(text.substr(i, j - i));
          out.append(kMask);
          i = v;
          continue;
        }
      }
      (void)sep;
      // The whole word goes out at once, so no rule starts inside it. `k` is past `i` here, which
      // keeps the loop moving.
      out.append(key);
      i = k;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {

// Searched as substrings of a lowered line, so entries must be lower case. The array size must
// equal the number of entries: a spare element would be an empty view, which find reports in every
// line.
constexpr std::array<std::string_view, 29> kKeyFragments{"api_key",
                                                         "apikey",
                                                         "api-key",
                                                         "secret",
                                                         "password",
                                                         "passwd",
                                                         "token",
                                                         "authorization",
                                                         "bearer",
                                                         "private_key",
                                                         "private-key",
                                                         "access_key",
                                                         "secret_key",
                                                         "client_secret",
                                                         "client-secret",
                                                         "deployment_key",
                                                         "deployment-key",
                                                         "deploy_key",
                                                         "deploy-key",
                                                         "zentari_api_key",
                                                         "openai_api_key",
                                                         "refresh_token",
                                                         "access_token",
                                                         "auth_token",
                                                         "server_key",
                                                         "server-key",
                                                         "webhook_secret",
                                                         "channel_secret",
                                                         "channel_access_token"};

// Matched in exact case. A prefix must not be empty, because mask_prefixed_tokens steps forward by
// its length.
constexpr std::array<std::string_view, 14> kTokenPrefixes{"sk-",   "sk_",  "rk-",  "vrl-", "ghp_",
                                                          "gho_",  "ghu_", "ghs_", "ghr_", "xoxb-",
                                                          "xoxp-", "AKIA", "ASIA", "dpk_"};

constexpr std::size_t kMinPrefixedToken = 12;
// Counted in bytes by mask_bearer_token and in characters by mask_bearer_phrase.
constexpr std::size_t kMinBearerToken = 8;

bool prefixed_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

void mask_known(std::string& text, std::string_view secret) {
  // An empty secret would be found again and again without `from` advancing.
  if (secret.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(secret, from)) != std::string::npos;) {
    out.append(text, from, at - from);
    out.append(kMask);
    from = at + secret.size();
  }
  // A match moves `from` by at least one byte, so 0 means nothing was found and the text stays
  // untouched.
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

std::span<const std::string_view> secret_key_fragments() {
  return kKeyFragments;
}

std::span<const std::string_view> token_prefixes() {
  return kTokenPrefixes;
}

// "API_KEY = abc" has its first separator at 8, so the 9 bytes up to it are kept and the result is
// "API_KEY = [REDACTED]". The value is not looked at, so an empty one gets the mask as well.
std::optional<std::string> mask_key_value(std::string_view line, KeyValueRule rule) {
  const auto sep = line.find_first_of(rule.separators);
  if (sep == std::string_view::npos) return std::nullopt;
  // `sep` was found in `line` but is used in this copy, so lowering has to keep byte positions.
  // `named` views the copy, which must outlive it.
  const auto lower = core::text::ascii_lower(line);
  const auto named =
      rule.whole_line ? std::string_view(lower) : std::string_view(lower).substr(0, sep);
  for (auto fragment : kKeyFragments)
    if (named.find(fragment) != std::string_view::npos)
      return std::string(line.substr(0, sep + 1)) + " " + std::string(kMask);
  return std::nullopt;
}

std::string mask_prefixed_tokens(std::string out) {
  for (auto prefix : kTokenPrefixes) {
    std::size_t at = 0;
    while ((at = out.find(prefix, at)) != std::string::npos) {
      auto end = at + prefix.size();
      while (end < out.size() && prefixed_token_char(out[end])) ++end;
      // "ghp_" with 12 token characters after it is masked; with 11 it stays.
      if (end - at - prefix.size() >= kMinPrefixedToken) {
        const auto replacement = std::string(prefix) + std::string(kMask);
        out.replace(at, end - at, replacement);
        at += replacement.size();
      } else {
        at += prefix.size();
      }
    }
  }
  return out;
}

// In "Authorization: Bearer abcdefgh" the word is at 15 and the token runs from 22 to 30, so its 8
// bytes are masked. A quote does not end the token here.
std::string mask_bearer_token(std::string line) {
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
  if (end - start >= kMinBearerToken) line.replace(start, end - start, kMask);
  return line;
}

// Counts characters, so four two-byte letters come to 4 and stay, while mask_bearer_token sees 8
// bytes and masks them.
std::string mask_bearer_phrase(const std::string& line) {
  const auto lower = core::text::ascii_lower(line);
  const auto at = lower.find("bearer ");
  if (at == std::string::npos) return line;
  const auto start = at + 7;
  auto end = start;
  std::size_t count = 0;  // in characters, not bytes
  while (end < line.size()) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(line, end, len);
    if (core::text::is_unicode_space(cp) || cp == U'"' || cp == U'\'') break;
    end += len;
    ++count;
  }
  if (count < kMinBearerToken) return line;
  // The word is rewritten as "Bearer" whatever its case was; the text from the ending space or
  // quote on is kept.
  return line.substr(0, at) + "Bearer " + std::string(kMask) + line.substr(end);
}

}  // namespace vorrel::redact
