#pragma once
// The custom model providers as connect needs them: the route a local agent is spawned on and the
// append prompt of the active provider.
#include <optional>
#include <string>
#include <vector>

namespace vorrel::session_manager::connect {

// One custom provider as connect needs it.
struct ProviderInfo {
  std::string id;
  std::string model;
  std::vector<std::string> model_ids;
  std::optional<std::string> append_prompt;
};

struct ProviderRoutes {
  // The active custom provider's id while that route is on.
  std::optional<std::string> active_custom_id;
  // The providers view's providers; nothing when it cannot be read.
  std::optional<std::vector<ProviderInfo>> providers;
};

// Read now from the agent home's providers view.
ProviderRoutes load_provider_routes();

}  // namespace vorrel::session_manager::connect
