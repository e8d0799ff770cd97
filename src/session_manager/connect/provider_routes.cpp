/*
 * Reads the providers view afresh on each call and cuts it down to what connect needs; a custom
 * source without a provider id counts as no custom route, and `model_ids` stays empty.
 */
#include "session_manager/connect/provider_routes.hpp"

#include "providers/view.hpp"

namespace vorrel::session_manager::connect {

ProviderRoutes load_provider_routes() {
  ProviderRoutes routes;
  auto view = providers::load_providers_view();
  if (!view) return routes;
  if (view->active_source == "custom" && view->active_provider_id &&
      !view->active_provider_id->empty())
    routes.active_custom_id = view->active_provider_id;
  std::vector<ProviderInfo> out;
  for (const auto& p : view->providers) out.push_back({p.id, p.model, {}, p.append_prompt});
  routes.providers = std::move(out);
  return routes;
}

}  // namespace vorrel::session_manager::connect
