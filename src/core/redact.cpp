#include "core/redact.hpp"

#include <array>
#include <cctype>

namespace vorrel::redact {

namespace {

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
        if (!quote &&
            (starts_with_ci(text.substr(j), "bearer ") || starts_with_ci(text.substr(j), "basic ")))
          j += starts_with_ci(text.substr(j), "bearer ") ? 7 : 6;
        std::size_t v = j;
        if (quote) {
          while (v < text.size() && text[v] != quote) ++v;
        } else {
          while (v < text.size() && text[v] != ' ' && text[v] != ',' && text[v] != ';' &&
                 text[v] != '&' && text[v] != '}' && text[v] != ')' && text[v] != '\n')
            ++v;
        }
        if (v > j) {
          out.append(text.substr(i, j - i));
          out.append(kMask);
          i = v;
          continue;
        }
      }
      (void)sep;
      out.append(key);
      i = k;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace vorrel::redact
