#include "diagnostics/redact.hpp"

#include <cctype>
#include <sstream>

#include <boost/url/parse.hpp>

#include "core/fs.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::audit_ledger {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinConfigLineBytes = 7;
constexpr std::size_t kMinCredentialWordBytes = 21;
// Account snapshots and sign-in files are small; anything larger is not one.
constexpr std::size_t kMaxSecretFileBytes = 1024 * 1024;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxSecretFileBytes) return std::nullopt;
  auto text = core::fs::read_file(path);
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

void add(std::vector<std::string>& out, std::string_view value) {
  if (value.size() >= kMinKnownSecretBytes) out.emplace_back(value);
}

bool secret_key_name(std::string_view key) {
  const auto k = core::text::ascii_lower(key);
  for (std::string_view part : {"token", "key", "secret", "password", "passwd", "credential"})
    if (k.find(part) != std::string::npos) return true;
  return false;
}

// The strings held directly under secret-looking keys anywhere in a JSON document (sign-in
// files): "access_token": "…", "apiKeys": ["…"].
void collect_json_secrets(const nlohmann::json& value, bool secret_key,
                          std::vector<std::string>& out) {
  if (value.is_string()) {
    if (secret_key) add(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items()) collect_json_secrets(v, secret_key_name(k), out);
  } else if (value.is_array()) {
    for (const auto& v : value) collect_json_secrets(v, secret_key, out);
  }
}

// With `every_string` each string of the file is a secret (a file of secrets only); otherwise
// only the values of secret-looking keys are.
void add_json_file_secrets(const fs::path& path, std::vector<std::string>& out,
                           bool every_string = false) {
  auto text = read_small_file(path);
  if (!text) return;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return;
  if (!every_string) return collect_json_secrets(doc, false, out);
  std::function<void(const nlohmann::json&)> all = [&](const nlohmann::json& v) {
    if (v.is_string()) add(out, v.get_ref<const std::string&>());
    if (v.is_structured())
      for (const auto& item : v) all(item);
  };
  all(doc);
}

void add_account_secrets(std::vector<std::string>& out) {
  const fs::path dir = store::app_data_root() / "accounts";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 2) it.disable_recursion_pending();
    if (it->path().extension() == ".json") add_json_file_secrets(it->path(), out);
  }
}

void add_proxy_password(std::vector<std::string>& out, const std::optional<std::string>& url) {
  if (!url) return;
  auto parsed = boost::urls::parse_uri(core::text::trim_unicode(*url));
  if (!parsed || !parsed->has_password()) return;
  const std::string encoded(parsed->encoded_password());
  const std::string decoded = parsed->password();
  // A shorter one is still masked inside any address it appears in (the word pass).
  add(out, encoded);
  if (decoded != encoded) add(out, decoded);
}

std::string_view strip_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view clean_value(std::string_view rest) {
  rest = core::text::trim_unicode(rest);
  while (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
  rest = core::text::trim_unicode(rest);
  rest = strip_all(rest, '"');
  rest = strip_all(rest, '\'');
  return core::text::trim_unicode(rest);
}

std::string known_pass(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& s : secrets)
    if (s.size() >= kMinKnownSecretBytes) redact::mask_known(out, s);
  return out;
}

// The password of a "scheme://user:password@host" inside a word.
std::string mask_url_password(std::string word) {
  const auto scheme = word.find("://");
  if (scheme == std::string::npos) return word;
  const auto at = word.find('@', scheme + 3);
  if (at == std::string::npos) return word;
  const auto colon = word.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at || colon + 1 == at) return word;
  if (word.substr(colon + 1, at - colon - 1) == kRedacted) return word;
  return word.replace(colon + 1, at - colon - 1, kRedacted);
}

std::string mask_word(std::string_view word) {
  if (is_credential_like(word)) return std::string(kRedacted);
  return mask_url_password(std::string(word));
}

// Calls `on_word` for each word and `on_space` for each run of white space, in order.
template <class Word, class Space>
void walk_words(std::string_view text, Word on_word, Space on_space) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    bool space = false;
    std::size_t len = 0;
    space = core::text::is_unicode_space(core::text::decode_utf8_at(text, i, len));
    std::size_t j = i;
    while (j < text.size()) {
      std::size_t l = 0;
      if (core::text::is_unicode_space(core::text::decode_utf8_at(text, j, l)) != space) break;
      j += l;
    }
    if (space)
      on_space(text.substr(start, j - start));
    else
      on_word(text.substr(start, j - start));
    i = j;
  }
}

// A member name that says its value is a secret: it ends with a secret word ("apiKey",
// "access_token", "X-Api-Key", "Authorization", "clientSecrets"), compared in lower case without
// separators or a plural "s"; "secretsBackend" or "idempotencyKey" name no secret.
bool secret_member_name(std::string_view key) {
  std::string name;
  for (char c : key)
    if (c != '_' && c != '-')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() > 1 && name.back() == 's') name.pop_back();
  for (std::string_view word :
       {"apikey", "token", "secret", "password", "passwd", "authorization", "cookie", "credential",
        "privatekey", "accesskey", "secretkey", "deploykey", "serverkey"})
    if (name.ends_with(word)) return true;
  return false;
}

// A string is masked alone, so the member name it stands under is looked at here: in plain text
// the redactor sees "token: …" whole, in a JSON value it would see the value only.
template <class J>
void mask_strings(J& value, const std::vector<std::string>& secrets, bool secret_member) {
  if (value.is_string()) {
    const auto& text = value.template get_ref<const std::string&>();
    if (secret_member && !text.empty())
      value = std::string(kRedacted);
    else
      value = mask_keeping_layout(text, secrets);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      mask_strings(it.value(), secrets, secret_member || secret_member_name(it.key()));
  } else if (value.is_array()) {
    for (auto& v : value) mask_strings(v, secrets, secret_member);
  }
}

}  // namespace

std::vector<std::string> config_toml_secrets(std::string_view text) {
  std::vector<std::string> out;
  for (auto raw : core::text::split_lines(text)) {
    const auto line = core::text::trim_unicode(raw);
    // "Authorization = \"Bearer abc…\"" in a header table: the token is a secret as well.
    if (auto b = line.find("Bearer "); b != std::string_view::npos) {
      auto token = line.substr(b + 7);
      std::size_t end = 0;
      while (end < token.size() && token[end] != '"' && token[end] != '\'' &&
             !core::text::is_unicode_space(static_cast<unsigned char>(token[end])))
        ++end;
      add(out, token.substr(0, end));
    }
    if (line.size() < kMinConfigLineBytes) continue;
    std::string_view rest;
    if (line.starts_with("api_key"))
      rest = line.substr(7);
    else if (line.size() >= 9 && line.starts_with("\"api_key\""))
      rest = line.substr(9);
    else
      continue;
    add(out, clean_value(rest));
  }
  return out;
}

std::vector<std::string> known_secrets() {
  std::vector<std::string> out;
  const auto stored = secrets::load_secrets();
  if (stored.official_api_key) add(out, *stored.official_api_key);
  if (stored.relay_api_key) add(out, *stored.relay_api_key);
  if (stored.stt_custom_api_key) add(out, *stored.stt_custom_api_key);
  for (const auto& [name, key] : stored.stt_custom_api_keys) add(out, key);
  const auto settings = store::load_settings();
  add_proxy_password(out, settings.proxy_url);
  if (auto toml =
          read_small_file(store::agent_home_dir(settings.session_data_mode) / "config.toml"))
    for (auto& s : config_toml_secrets(*toml)) out.push_back(std::move(s));
  add_json_file_secrets(platform::paths::home_dir() / ".vorrel" / "auth.json", out);
  add_account_secrets(out);
  // MCP sign-in tokens, kept by the sign-in flow in either agent home.
  for (const auto& dir :
       {store::agent_home_dir(settings.session_data_mode), platform::paths::home_dir() / ".vorrel"})
    add_json_file_secrets(dir / "mcp_credentials.json", out);
  // The chat-platform channels' secrets: every value of that file is one.
  add_json_file_secrets(store::app_data_root() / "remote" / "channel-secrets.json", out, true);
  return out;
}

bool is_credential_like(std::string_view word) {
  if (word.size() < kMinCredentialWordBytes) return false;
  if (word.find("Bearer") != std::string::npos) return true;
  // A quoted key ("sk-…", or '(ztr-…') is the key all the same.
  while (!word.empty() && std::string_view("\"'`([{<").find(word.front()) != std::string_view::npos)
    word.remove_prefix(1);
  const bool provider_prefix = word.size() > 3 && word[0] >= 'a' && word[0] <= 'z' &&
                               word[1] >= 'a' && word[1] <= 'z' && word[2] == '-';
  return provider_prefix || word.starts_with("ztr-");
}

std::string redact_with(std::string_view text, const std::vector<std::string>& secrets) {
  const auto known = known_pass(text, secrets);
  std::string out;
  walk_words(
      known,
      [&](std::string_view w) {
        out += mask_word(w);
        out += ' ';
      },
      [](std::string_view) {});
  return redact::redact_secrets(out);
}

std::string redact_secrets(std::string_view text) {
  return redact_with(text, known_secrets());
}

std::string mask_keeping_layout(std::string_view text, const std::vector<std::string>& secrets) {
  const auto known = known_pass(text, secrets);
  std::string out;
  walk_words(
      known, [&](std::string_view w) { out += mask_word(w); },
      [&](std::string_view s) { out += s; });
  return redact::redact_secrets(out);
}

void mask_json_strings(nlohmann::json& value, const std::vector<std::string>& secrets) {
  mask_strings(value, secrets, false);
}
void mask_json_strings(nlohmann::ordered_json& value, const std::vector<std::string>& secrets) {
  mask_strings(value, secrets, false);
}

std::string mask_file_text(std::string_view text, const std::vector<std::string>& secrets) {
  // A whole JSON document (pretty-printed over many lines) first.
  if (auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
      !doc.is_discarded() && doc.is_structured()) {
    mask_json_strings(doc, secrets);
    return doc.dump(2);
  }
  std::string out;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto nl = text.find('\n', from);
    const bool last = nl == std::string_view::npos;
    auto line = text.substr(from, last ? std::string_view::npos : nl - from);
    auto doc = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!doc.is_discarded() && doc.is_structured()) {
      mask_json_strings(doc, secrets);
      out += doc.dump();
    } else {
      out += mask_keeping_layout(line, secrets);
    }
    if (last) break;
    out += '\n';
    from = nl + 1;
  }
  return out;
}

}  // namespace vorrel::audit_ledger
