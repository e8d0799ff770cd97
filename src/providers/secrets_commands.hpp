#pragma once
// The secrets commands: `secrets_set` changes any subset of the stored API secrets,
// `secrets_get_masked` tells the settings screen which secrets exist and where they live,
// without ever answering one of them.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::providers {

// An absent value leaves the stored one alone.
struct SecretsSetArgs {
  std::optional<std::string> official_api_key;
  std::optional<std::string> relay_base_url;
  std::optional<std::string> relay_api_key;
  std::optional<std::string> default_model;
  std::optional<std::string> stt_custom_api_key;
  std::optional<std::string> stt_custom_api_key_provider;
  static constexpr auto fields() {
    return std::tuple{
        commands::arg("officialApiKey", &SecretsSetArgs::official_api_key),
        commands::arg("relayBaseUrl", &SecretsSetArgs::relay_base_url),
        commands::arg("relayApiKey", &SecretsSetArgs::relay_api_key),
        commands::arg("defaultModel", &SecretsSetArgs::default_model),
        commands::arg("sttCustomApiKey", &SecretsSetArgs::stt_custom_api_key),
        commands::arg("sttCustomApiKeyProvider", &SecretsSetArgs::stt_custom_api_key_provider)};
  }
};
boost::asio::awaitable<commands::Answer<std::nullptr_t>> secrets_set_command(SecretsSetArgs args);

boost::asio::awaitable<commands::Answer<core::records::MaskedSecrets>> secrets_get_masked_command();

}  // namespace vorrel::providers
