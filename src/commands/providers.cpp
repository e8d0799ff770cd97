// The provider commands: whether the application can reach a model provider, and the custom
// providers of Settings → Account → Providers.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "providers/provider_commands.hpp"
#include "providers/provider_ping.hpp"

namespace vorrel::commands {

// The entry lists keep the record decoder's messages ("missing field `id`").
template <>
struct Decode<std::vector<providers::ProviderModelEntry>> {
  static auto from(const Json& value) { return providers::decode_model_entries(value); }
};
template <>
struct Decode<std::vector<providers::ProviderEffortEntry>> {
  static auto from(const Json& value) { return providers::decode_effort_entries(value); }
};
template <>
struct Decode<std::vector<providers::ProviderHeaderEntry>> {
  static auto from(const Json& value) { return providers::decode_header_entries(value); }
};

void register_settings_provider_commands(CommandTable& t) {
  t.add_blocking("provider_ping", &settings::provider_ping_command);
  t.add_blocking("providers_list", &providers::providers_list_command);
  t.add_async("providers_upsert", &providers::providers_upsert_command);
  t.add_async("providers_activate", &providers::providers_activate_command);
  t.add_async("providers_set_default", &providers::providers_set_default_command);
  t.add_async("providers_remove", &providers::providers_remove_command);
  t.add_blocking("providers_test_model", &providers::providers_test_model_command);
  t.add_blocking("providers_list_models", &providers::providers_list_models_command);
  t.add_blocking("providers_ping", &providers::providers_ping_command);
}

}  // namespace vorrel::commands
