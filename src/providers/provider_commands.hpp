#pragma once
// The provider commands of Settings → Account → Providers: their argument records and bodies.
// File work runs on the blocking pool; a change of the route ends with the agents recycled.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/connections.hpp"
#include "providers/cc_switch_import.hpp"
#include "providers/entries.hpp"
#include "providers/writer.hpp"

namespace vorrel::providers {

inline constexpr std::string_view kRecycleReason = "provider_route";

// As `providers_upsert` is called (providers/writer.hpp).
using UpsertArgs = ProviderUpsertRequest;

struct ActivateArgs {
  std::string source;
  std::optional<std::string> provider_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("source", &ActivateArgs::source),
                      commands::arg("providerId", &ActivateArgs::provider_id)};
  }
};

struct SetDefaultArgs {
  std::string model_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("modelId", &SetDefaultArgs::model_id)};
  }
};

struct RemoveArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{commands::arg("id", &RemoveArgs::id)}; }
};

struct TestModelArgs {
  std::string model;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> provider_id;
  std::optional<std::string> api_backend;
  std::optional<bool> base_url_full_path;
  static constexpr auto fields() {
    using commands::arg;
    using A = TestModelArgs;
    return std::tuple{arg("model", &A::model),
                      arg("baseUrl", &A::base_url),
                      arg("apiKey", &A::api_key),
                      arg("providerId", &A::provider_id),
                      arg("apiBackend", &A::api_backend),
                      arg("baseUrlFullPath", &A::base_url_full_path)};
  }
};

struct ListModelsArgs {
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> provider_id;
  static constexpr auto fields() {
    using commands::arg;
    return std::tuple{arg("baseUrl", &ListModelsArgs::base_url),
                      arg("apiKey", &ListModelsArgs::api_key),
                      arg("providerId", &ListModelsArgs::provider_id)};
  }
};

struct PingArgs {
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> provider_id;
  static constexpr auto fields() {
    using commands::arg;
    return std::tuple{arg("baseUrl", &PingArgs::base_url), arg("apiKey", &PingArgs::api_key),
                      arg("providerId", &PingArgs::provider_id)};
  }
};

struct CcSwitchImportArgs {
  cc_switch_import::ImportRequest body;
  static constexpr auto fields() {
    return std::tuple{commands::arg("body", &CcSwitchImportArgs::body)};
  }
};

commands::Answer<core::records::ProvidersView> providers_list_command();
commands::Answer<core::records::ProviderImportScan> providers_cc_switch_scan_command();
boost::asio::awaitable<commands::Answer<core::records::ProviderImportOutcome>>
providers_cc_switch_import_command(App& app, CcSwitchImportArgs args);
boost::asio::awaitable<commands::Answer<core::records::ProvidersView>> providers_upsert_command(
    App& app, UpsertArgs args);
boost::asio::awaitable<commands::Answer<core::records::ProvidersView>> providers_activate_command(
    App& app, ActivateArgs args);
boost::asio::awaitable<commands::Answer<core::records::ProvidersView>>
providers_set_default_command(App& app, SetDefaultArgs args);
boost::asio::awaitable<commands::Answer<core::records::ProvidersView>> providers_remove_command(
    App& app, RemoveArgs args);
commands::Answer<core::records::ProviderTestResult> providers_test_model_command(
    TestModelArgs args);
commands::Answer<core::records::ProviderModelList> providers_list_models_command(
    ListModelsArgs args);
commands::Answer<core::records::ProviderPingResult> providers_ping_command(PingArgs args);
// The balance takes the same three arguments as the ping.
using BalanceArgs = PingArgs;
commands::Answer<core::records::ProviderBalanceResult> providers_balance_command(BalanceArgs args);

// The follow-up of every route change: the agent home's hook and MCP flags for the current
// mode, then every agent recycled (awaited).
boost::asio::awaitable<void> finish_route_change(App& app);

}  // namespace vorrel::providers
