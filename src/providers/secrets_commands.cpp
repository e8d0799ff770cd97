#include "providers/secrets_commands.hpp"

#include <array>
#include <map>

#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "providers/view.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

namespace {

constexpr std::array<std::string_view, 5> kSttProviders{"local", "groq", "openai", "mistral",
                                                        "custom"};
constexpr std::string_view kDefaultSttProvider = "custom";

using SecretsUpdate = SecretsSetArgs;
using commands::Json;
using commands::Result;

bool has_text(std::string_view text) {
  return !core::text::trim_unicode(text).empty();
}

// Present with at least one byte; nothing is trimmed for this test.
bool is_set(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// Keys go into request headers, where a line break would end the header; such a key is
// refused before anything is loaded or saved, and so is a text longer than its field takes.
std::expected<void, std::string> check_keys(const SecretsUpdate& u) {
  const std::tuple<std::string_view, const std::optional<std::string>*, std::size_t> texts[] = {
      {"officialApiKey", &u.official_api_key, secrets::kMaxSecretKeyBytes},
      {"relayBaseUrl", &u.relay_base_url, secrets::kMaxSecretUrlBytes},
      {"relayApiKey", &u.relay_api_key, secrets::kMaxSecretKeyBytes},
      {"defaultModel", &u.default_model, secrets::kMaxSecretIdBytes},
      {"sttCustomApiKey", &u.stt_custom_api_key, secrets::kMaxSecretKeyBytes},
      {"sttCustomApiKeyProvider", &u.stt_custom_api_key_provider, secrets::kMaxSecretIdBytes}};
  for (const auto& [name, text, limit] : texts) {
    if (*text && (*text)->size() > limit)
      return std::unexpected(
          fmt::format("`{}` is too long ({} bytes, at most {}). Nothing was saved.", name,
                      (*text)->size(), limit));
  }
  const std::pair<std::string_view, const std::optional<std::string>*> keys[] = {
      {"officialApiKey", &u.official_api_key},
      {"relayApiKey", &u.relay_api_key},
      {"sttCustomApiKey", &u.stt_custom_api_key}};
  for (const auto& [name, key] : keys) {
    if (*key && has_text(**key) && core::text::has_control_chars(**key))
      return std::unexpected(fmt::format(
          "`{}` contains a control character (such as a line break or tab); API keys must be "
          "plain text. Nothing was saved.",
          name));
  }
  return {};
}

// A key with any non-white-space character is kept exactly as sent; a blank one clears.
void apply_key(std::optional<std::string>& field, const std::optional<std::string>& sent) {
  if (!sent) return;
  if (has_text(*sent)) {
    field = *sent;
  } else {
    field.reset();
  }
}

// A non-empty text is kept exactly as sent, even when it is only white space.
void apply_text(std::optional<std::string>& field, const std::optional<std::string>& sent) {
  if (!sent) return;
  if (sent->empty()) {
    field.reset();
  } else {
    field = *sent;
  }
}

void apply_stt_key(secrets::SecretsFile& record, const SecretsUpdate& u) {
  if (!u.stt_custom_api_key) return;
  std::string provider(u.stt_custom_api_key_provider
                           ? core::text::trim_unicode(*u.stt_custom_api_key_provider)
                           : std::string_view{});
  if (provider.empty()) provider = kDefaultSttProvider;
  if (has_text(*u.stt_custom_api_key)) {
    record.stt_custom_api_keys[provider] = *u.stt_custom_api_key;
  } else {
    record.stt_custom_api_keys.erase(provider);
  }
  record.stt_custom_api_key.reset();
}

commands::Answer<std::nullptr_t> set_secrets(const SecretsUpdate& u) {
  if (auto ok = check_keys(u); !ok) return std::unexpected(ok.error());
  auto saved = secrets::edit_secrets([&](secrets::SecretsFile& record) {
    apply_key(record.official_api_key, u.official_api_key);
    apply_text(record.relay_base_url, u.relay_base_url);
    apply_key(record.relay_api_key, u.relay_api_key);
    apply_text(record.default_model, u.default_model);
    apply_stt_key(record, u);
    return true;  // stored even when nothing was given
  });
  if (!saved) return std::unexpected(saved.error());
  return nullptr;
}

Json stt_key_flags(const secrets::SecretsFile& stored) {
  std::map<std::string, bool> flags = stored.stt_custom_key_presence;
  for (auto name : kSttProviders) {
    auto key = stored.stt_custom_api_keys.find(std::string(name));
    if (key != stored.stt_custom_api_keys.end() && !key->second.empty())
      flags[std::string(name)] = true;
    else
      flags.try_emplace(std::string(name), false);
  }
  if (is_set(stored.stt_custom_api_key)) flags[std::string(kDefaultSttProvider)] = true;
  Json out = Json::object();  // std::map order: ascending bytes
  for (const auto& [name, present] : flags) out[name] = present;
  return out;
}

std::optional<std::string> relay_base_url_in_force(const ProvidersView& view,
                                                   const secrets::SecretsFile& stored) {
  if (!view.providers.empty()) {
    for (const auto& p : view.providers)
      if (p.is_default) return p.base_url;
    return view.providers.front().base_url;
  }
  if (is_set(stored.relay_base_url)) return *stored.relay_base_url;
  return std::nullopt;
}

core::records::MaskedSecrets masked_secrets_view() {
  // The file as stored: keys held in the keychain show only through the flags.
  const secrets::SecretsFile stored = store::read_secrets_file();
  ProvidersView view;
  if (auto loaded = load_providers_view()) {
    view = std::move(*loaded);
  } else {
    logging::warn(kLogTarget, "secrets_get_masked providers view: " + loaded.error());
  }
  const bool in_keychain = store::load_settings().store_api_keys_in_keychain;

  bool provider_key = false;
  for (const auto& p : view.providers) provider_key = provider_key || p.has_api_key;
  bool stt_key = is_set(stored.stt_custom_api_key) || stored.keychain_has_stt_custom;
  for (const auto& [name, key] : stored.stt_custom_api_keys) stt_key = stt_key || !key.empty();

  std::optional<std::string> default_model;
  if (is_set(view.default_model)) {
    default_model = *view.default_model;
  } else if (is_set(stored.default_model)) {
    default_model = *stored.default_model;
  }

  return core::records::MaskedSecrets{
      .agent_home = view.agent_home,
      .default_model = std::move(default_model),
      .has_official_key = is_set(stored.official_api_key) || stored.keychain_has_official,
      .has_relay_key = provider_key || is_set(stored.relay_api_key) || stored.keychain_has_relay,
      .has_stt_custom_key = stt_key,
      .provider_count = view.providers.size(),
      .relay_base_url = relay_base_url_in_force(view, stored),
      .secrets_backend = std::string(secrets::keys_backend(stored, in_keychain)),
      .store_api_keys_in_keychain = in_keychain,
      .stt_custom_keys = {stt_key_flags(stored)}};
}

}  // namespace

boost::asio::awaitable<commands::Answer<std::nullptr_t>> secrets_set_command(SecretsSetArgs args) {
  co_return set_secrets(args);
}

boost::asio::awaitable<commands::Answer<core::records::MaskedSecrets>>
secrets_get_masked_command() {
  co_return masked_secrets_view();
}

}  // namespace vorrel::providers
