#include "providers/provider_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "providers/balance.hpp"
#include "providers/base_url.hpp"
#include "providers/connectivity.hpp"
#include "providers/repair.hpp"
#include "providers/route.hpp"
#include "providers/writer.hpp"
#include "settings/file.hpp"
#include "settings/follow_up.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

namespace {

using commands::Result;
using core::text::trim_unicode;
using ViewResult = std::expected<ProvidersView, std::string>;

// The view as the answer, or the saves that failed on the way (each named once).
commands::Answer<ProvidersView> answer(const ProvidersView& view) {
  if (view.save_failures.empty()) return view;
  std::string text = "the provider change was written, but ";
  std::vector<std::string_view> named;
  for (const auto& failure : view.save_failures) {
    if (std::find(named.begin(), named.end(), failure) != named.end()) continue;
    text += (named.empty() ? "" : "; ") + failure;
    named.push_back(failure);
  }
  return std::unexpected(text);
}

template <class Saved>
void note(ProvidersView& view, std::string_view what,
          const std::expected<Saved, std::string>& saved) {
  if (saved) return;
  logging::warn(kLogTarget, fmt::format("{} could not be saved: {}", what, saved.error()));
  view.save_failures.push_back(fmt::format("{} could not be saved: {}", what, saved.error()));
}

std::string record_model_or_fallback(const ProvidersView& view, std::string_view id) {
  for (const auto& p : view.providers) {
    if (p.id != id) continue;
    std::string model(trim_unicode(p.model));
    return model.empty() ? std::string(kOfficialFallbackModel) : model;
  }
  return std::string(kOfficialFallbackModel);
}

bool names_provider(const ProvidersView& view, std::string_view id) {
  return std::any_of(view.providers.begin(), view.providers.end(),
                     [&](const ProviderRecord& p) { return p.id == id; });
}

template <class F>
boost::asio::awaitable<ViewResult> on_pool(App& app, F job) {
  co_return co_await app.runtime().run_blocking(std::move(job));
}

std::string resolve_mode(const UpsertArgs& a) {
  if (a.provider_mode) return normalize_provider_mode(a.provider_mode);
  const auto id = trim_optional(a.id);
  if (id.empty()) return "generic";
  auto view = load_providers_view();
  if (!view) return "generic";
  for (const auto& p : view->providers)
    if (p.id == id) return p.provider_mode;
  return "generic";
}

bool stored_base_url_full_path(std::string_view raw_id) {
  const std::string id(trim_unicode(raw_id));
  if (id.empty()) return false;
  auto view = load_providers_view();
  if (!view) return false;
  for (const auto& p : view->providers)
    if (p.id == id) return p.base_url_full_path;
  return false;
}

ViewResult upsert_job(const UpsertArgs& a, const std::string& mode) {
  ProviderUpsertRequest req = a;
  req.provider_mode = mode;
  auto view = upsert_provider(req);
  if (!view || view->providers.empty()) return view;
  const ProviderRecord* picked = &view->providers.front();
  for (const auto& p : view->providers)
    if (p.is_default) {
      picked = &p;
      break;
    }
  note(*view, "the secrets", secrets::edit_secrets([&](secrets::SecretsFile& s) {
    point_relay_at(s, picked);
    s.default_model = view->default_model;
    return true;
  }));
  if (a.set_as_default.value_or(false)) {
    std::string model(trim_unicode(picked->model));
    note(*view, "the settings", store::update_settings([&](store::AppSettings& settings) {
      settings.model_id = model.empty() ? std::string(kOfficialFallbackModel) : model;
    }));
  }
  return view;
}

ViewResult remove_job(std::string_view raw_id) {
  auto id = sanitize_provider_id(raw_id);
  if (!id) return std::unexpected(id.error());
  std::optional<std::string> failure;
  bool default_removed = false;
  std::string removed_base_url;
  auto written = edit_config([&](std::string text) {
    auto section = find_section(text, *id);
    if (!section) {
      failure = fmt::format("provider `{}` not found", core::limits::quoted(*id));
      return text;
    }
    removed_base_url = upstream_base_url(*section);
    const auto previous_default = read_default_model(text);
    auto next = remove_model_section(text, *id);
    if (find_section(next, *id)) {
      failure = fmt::format("failed to remove provider `{}` from config", *id);
      return text;
    }
    if (previous_default == *id) {
      next = set_models_default(next, kOfficialDefaultModel);
      default_removed = true;
    }
    return next;
  });
  if (failure) return std::unexpected(*failure);
  if (!written) return std::unexpected(written.error());
  auto view = load_providers_view();
  if (!view) return view;
  // The stored relay goes with the provider it was set for (or with the route), so that
  // neither its key nor a provider rebuilt from it outlives the removal.
  note(*view, "the secrets", secrets::edit_secrets([&](secrets::SecretsFile& s) {
    if (!s.relay_base_url ||
        !(default_removed || same_base_url(*s.relay_base_url, removed_base_url)))
      return false;
    point_relay_at(s, nullptr);
    return true;
  }));
  if (default_removed) sync_agent_home_for_route(&view->save_failures);
  return view;
}

}  // namespace

boost::asio::awaitable<void> finish_route_change(App& app) {
  auto services = app.states().get<settings::FollowUpServices>();
  if (!services) co_return;
  // What follows the data mode in the agent home follows the route too.
  const auto stored = co_await app.runtime().run_blocking([] { return store::load_settings(); });
  services->subscriptions.tell(settings::SettingsEvent::HomeSwitches, stored);
  if (services->recycle_all_agents) co_await services->recycle_all_agents(kRecycleReason);
}

commands::Answer<ProvidersView> providers_list_command() {
  auto view = repair_and_load_providers_view();
  if (!view) return std::unexpected(view.error());
  return answer(*view);
}

boost::asio::awaitable<commands::Answer<ProvidersView>> providers_upsert_command(App& app,
                                                                                 UpsertArgs args) {
  const auto mode = co_await app.runtime().run_blocking([&] { return resolve_mode(args); });
  if (mode == "vorrel_build_proxy") {
    if (normalize_api_backend(args.api_backend) != "responses")
      co_return std::unexpected("vorrel_build_proxy requires api_backend=responses");
    auto checked = co_await app.runtime().run_blocking([&]() -> std::expected<void, std::string> {
      const bool full_path =
          args.base_url_full_path ? *args.base_url_full_path : stored_base_url_full_path(args.id);
      const auto url = normalize_base_url(args.base_url, "responses", full_path);
      auto listing = fetch_provider_models(url, args.api_key, args.id);
      if (!listing) return std::unexpected(listing.error());
      const auto models =
          args.models ? *args.models
                      : std::vector<ProviderModelEntry>{{.id = args.model, .name = args.model}};
      return check_build_proxy_models(listing->models, models);
    });
    if (!checked) co_return std::unexpected(checked.error());
  }
  auto view = co_await on_pool(app, [&] { return upsert_job(args, mode); });
  if (!view) co_return std::unexpected(view.error());
  const auto id = trim_optional(args.id);
  const bool recycle =
      args.set_as_default.value_or(false) ||
      (!id.empty() && view->active_source == "custom" && view->active_provider_id == id);
  if (recycle) co_await finish_route_change(app);
  co_return answer(*view);
}

boost::asio::awaitable<commands::Answer<ProvidersView>> providers_activate_command(
    App& app, ActivateArgs args) {
  auto view = co_await on_pool(app, [&]() -> ViewResult {
    auto v = activate_route(args.source, args.provider_id);
    if (!v) return v;
    // Decided on the settings as they are under their lock: a model chosen meanwhile counts.
    auto written = store::edit_settings([&](store::AppSettings& settings) {
      const auto current = settings.model_id.value_or("");
      if (v->active_source == "custom") {
        if (!current.empty() && !names_provider(*v, current)) return false;
        settings.model_id = record_model_or_fallback(*v, v->active_provider_id.value_or(""));
        return true;
      }
      if (!current.empty() && !names_provider(*v, current) && current != kOfficialDefaultModel)
        return false;
      settings.model_id = std::string(kOfficialFallbackModel);
      return true;
    });
    note(*v, "the settings", written);
    return v;
  });
  if (!view) co_return std::unexpected(view.error());
  co_await finish_route_change(app);
  co_return answer(*view);
}

boost::asio::awaitable<commands::Answer<ProvidersView>> providers_set_default_command(
    App& app, SetDefaultArgs args) {
  auto view = co_await on_pool(app, [&]() -> ViewResult {
    const std::string model_id(trim_unicode(args.model_id));
    auto before = load_providers_view();
    if (!before) return before;
    auto v = names_provider(*before, model_id) ? activate_route("custom", model_id)
                                               : activate_route("official", std::nullopt);
    if (!v) return v;
    const auto model = v->active_source == "custom"
                           ? record_model_or_fallback(*v, v->active_provider_id.value_or(""))
                           : std::string(kOfficialFallbackModel);
    note(*v, "the settings",
         store::update_settings([&](store::AppSettings& settings) { settings.model_id = model; }));
    return v;
  });
  if (!view) co_return std::unexpected(view.error());
  co_await finish_route_change(app);
  co_return answer(*view);
}

boost::asio::awaitable<commands::Answer<ProvidersView>> providers_remove_command(App& app,
                                                                                 RemoveArgs args) {
  auto view = co_await on_pool(app, [&] { return remove_job(args.id); });
  if (!view) co_return std::unexpected(view.error());
  co_await finish_route_change(app);
  co_return answer(*view);
}

commands::Answer<core::records::ProviderImportScan> providers_cc_switch_scan_command() {
  return cc_switch_import::scan();
}

boost::asio::awaitable<commands::Answer<cc_switch_import::ImportOutcome>>
providers_cc_switch_import_command(App& app, CcSwitchImportArgs args) {
  auto outcome = co_await app.runtime().run_blocking(
      [&] { return cc_switch_import::import_providers(args.body); });
  if (!outcome) co_return std::unexpected(outcome.error());
  if (outcome->imported > 0) co_await finish_route_change(app);
  if (outcome->view && !outcome->view->save_failures.empty())
    co_return std::unexpected(answer(*outcome->view).error());
  co_return std::move(*outcome);
}

commands::Answer<ProviderTestResult> providers_test_model_command(TestModelArgs args) {
  auto r = test_provider_model({.model = args.model,
                                .base_url = args.base_url,
                                .api_key = args.api_key,
                                .provider_id = args.provider_id,
                                .api_backend = args.api_backend,
                                .base_url_full_path = args.base_url_full_path.value_or(false)});
  return r;
}

commands::Answer<ProviderModelList> providers_list_models_command(ListModelsArgs args) {
  auto r = fetch_provider_models(args.base_url, args.api_key, args.provider_id);
  return r;
}

commands::Answer<ProviderPingResult> providers_ping_command(PingArgs args) {
  auto r = ping_provider(args.base_url, args.api_key, args.provider_id);
  return r;
}

commands::Answer<ProviderBalanceResult> providers_balance_command(BalanceArgs args) {
  return query_balance(args.base_url, args.api_key, args.provider_id);
}

}  // namespace vorrel::providers
