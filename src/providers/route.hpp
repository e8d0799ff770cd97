#pragma once
// The route the agent runs on: the official service (signed in with the agent CLI's own
// `auth.json`) or one custom provider (the `[models]` default naming it), and the preparation of
// the agent home and the secrets for it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/view.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

// The active provider's id as stored, when the view loads and its route is custom.
std::optional<std::string> active_custom_provider_id();
// Switches the session data mode to "independent" while a custom provider is active; true only
// when it switched and saved.
bool ensure_independent_mode_for_custom_route(std::vector<std::string>* save_failures = nullptr);
// Official route: refreshes the agent home's sign-in copy; custom route: removes it and makes
// the mode independent; then (unless shared) pins `mcps = false` in the two compat tables.
// Every failure is logged, and a settings save that fails is added to `save_failures` when
// given; the caller always goes on.
void sync_agent_home_for_route(std::vector<std::string>* save_failures = nullptr);

// The stored relay set to a provider's endpoint together with that provider's own key (none
// when it has none), so that no key stays behind for another endpoint; no provider clears both.
void point_relay_at(secrets::SecretsFile& secrets, const ProviderRecord* provider);

// The pin step alone, as text.
std::string pin_compat_mcps(std::string_view text);

// `[models]` default set to `model_id` (trimmed, required); the view read back.
std::expected<ProvidersView, std::string> set_default_model(std::string_view model_id);
// "official" or "custom" (trimmed, any case) with the provider for custom.
std::expected<ProvidersView, std::string> activate_route(std::string_view source,
                                                         const std::optional<std::string>& id);

// The agent home's copy of the sign-in file, and the CLI's own files it is copied from.
std::filesystem::path agent_home_auth_path();
std::filesystem::path default_cli_auth_path();
std::filesystem::path cli_auth_path();
void clear_agent_home_auth();
std::expected<void, std::string> sync_cli_auth_to_agent_home();

}  // namespace vorrel::providers
