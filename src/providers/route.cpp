#include "providers/route.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "providers/connectivity.hpp"
#include "providers/writer.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::providers {

namespace fs = std::filesystem;
using core::text::trim_unicode;

namespace {

std::optional<std::string> read_bytes(const fs::path& path, std::string& error) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) {
    error = core::fs::error_text(bytes.error());
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::expected<void, std::string> sync_auth_file(const fs::path& src) {
  std::string error;
  auto bytes = read_bytes(src, error);
  if (!bytes)
    return std::unexpected(
        fmt::format("failed to read auth.json for sync: {} (src={})", error, src.string()));
  const auto dest = agent_home_auth_path();
  std::string ignored;
  if (auto current = read_bytes(dest, ignored); current && *current == *bytes) return {};
  auto guard = store_lock::acquire(dest);
  if (!guard) return std::unexpected(guard.error());
  if (auto w = store::atomic_write(dest, *bytes, 0600); !w)
    return std::unexpected(
        fmt::format("failed to sync auth.json → agent-home: {} (src={}, dest={})", w.error(),
                    src.string(), dest.string()));
  logging::info(kLogTarget, "account: synced auth.json into agent-home",
                {logging::field("src", src.string())});
  return {};
}

template <class Saved>
void note_save(std::vector<std::string>* failures, std::string_view what,
               const std::expected<Saved, std::string>& saved) {
  if (saved) return;
  logging::warn(kLogTarget, fmt::format("{} could not be saved: {}", what, saved.error()));
  if (failures) failures->push_back(fmt::format("{} could not be saved: {}", what, saved.error()));
}

}  // namespace

fs::path agent_home_auth_path() {
  return agent_home_config::app_agent_home_config_path().parent_path() / "auth.json";
}

fs::path default_cli_auth_path() {
  return platform::paths::home_dir() / ".vorrel" / "auth.json";
}

fs::path cli_auth_path() {
  if (auto home = core::text::env_utf8("VORREL_HOME")) {
    fs::path p = fs::path(*home) / "auth.json";
    if (is_regular(p)) return p;
  }
  return default_cli_auth_path();
}

void clear_agent_home_auth() {
  const auto p = agent_home_auth_path();
  if (!is_regular(p)) return;
  std::error_code ec;
  if (fs::remove(p, ec)) logging::info(kLogTarget, "account: cleared agent-home auth.json");
}

std::expected<void, std::string> sync_cli_auth_to_agent_home() {
  const auto def = default_cli_auth_path();
  if (is_regular(def)) return sync_auth_file(def);
  const auto resolved = cli_auth_path();
  if (resolved.lexically_normal() == def.lexically_normal()) return {};
  if (is_regular(resolved)) return sync_auth_file(resolved);
  return {};
}

std::optional<std::string> active_custom_provider_id() {
  auto view = load_providers_view();
  if (!view || view->active_source != "custom" || !view->active_provider_id) return std::nullopt;
  if (trim_unicode(*view->active_provider_id).empty()) return std::nullopt;
  return view->active_provider_id;
}

bool ensure_independent_mode_for_custom_route(std::vector<std::string>* save_failures) {
  if (!active_custom_provider_id()) return false;
  // The mode alone is changed, on the settings as they are under their lock.
  auto saved = store::edit_settings([](store::AppSettings& settings) {
    if (settings.session_data_mode == "independent") return false;
    settings.session_data_mode = "independent";
    return true;
  });
  if (!saved) {
    logging::warn(kLogTarget,
                  fmt::format("failed to switch session_data_mode to independent for custom "
                              "route: {}",
                              saved.error()));
    if (save_failures)
      save_failures->push_back("the settings could not be saved: " + saved.error());
    return false;
  }
  if (!*saved) return false;
  logging::info(kLogTarget,
                "switched session_data_mode shared→independent so custom provider config.toml "
                "is live (#557)");
  return true;
}

std::string pin_compat_mcps(std::string_view text) {
  auto out = agent_home_config::upsert_table_key(text, "compat.claude", "mcps", "false", false);
  return agent_home_config::upsert_table_key(out, "compat.cursor", "mcps", "false", false);
}

void point_relay_at(secrets::SecretsFile& secrets, const ProviderRecord* provider) {
  if (!provider) {
    secrets.relay_base_url.reset();
    secrets.relay_api_key.reset();
    return;
  }
  secrets.relay_base_url = provider->base_url;
  std::string key(trim_unicode(api_key_for_provider(provider->id)));
  if (key.empty())
    secrets.relay_api_key.reset();
  else
    secrets.relay_api_key = std::move(key);
}

void sync_agent_home_for_route(std::vector<std::string>* save_failures) {
  if (auto id = active_custom_provider_id()) {
    ensure_independent_mode_for_custom_route(save_failures);
    clear_agent_home_auth();
    logging::info(
        kLogTarget,
        fmt::format("custom route `{}`: cleared agent-home auth.json (api_key only)", *id));
  } else if (auto synced = sync_cli_auth_to_agent_home(); !synced) {
    logging::warn(kLogTarget, fmt::format("official route: auth sync failed: {}", synced.error()));
  }
  const auto mode = store::load_settings().session_data_mode;
  if (core::text::iequals_ascii(trim_unicode(mode), "shared")) return;
  std::error_code ec;
  fs::create_directories(agent_home_config::app_agent_home_config_path().parent_path(), ec);
  if (ec) {
    logging::warn(kLogTarget, fmt::format("compat.claude/cursor mcps=false pin failed: {}",
                                          "create agent-home: " + ec.message()));
    return;
  }
  if (auto written = edit_config([](std::string before) { return pin_compat_mcps(before); });
      !written)
    logging::warn(kLogTarget, fmt::format("compat.claude/cursor mcps=false pin failed: {}",
                                          "write config: " + written.error()));
}

std::expected<ProvidersView, std::string> set_default_model(std::string_view model_id) {
  const auto id = trim_unicode(model_id);
  if (id.empty()) return std::unexpected("modelId is required");
  if (auto home = ensure_agent_home_dir(); !home) return std::unexpected(home.error());
  auto written = edit_config([&](std::string before) { return set_models_default(before, id); });
  if (!written) return std::unexpected(written.error());
  auto view = load_providers_view();
  if (!view) return view;
  if (view->active_source == "custom")
    view->switched_to_independent = ensure_independent_mode_for_custom_route(&view->save_failures);
  return view;
}

std::expected<ProvidersView, std::string> activate_route(std::string_view source,
                                                         const std::optional<std::string>& id) {
  const auto src = core::text::ascii_lower(trim_unicode(source));
  if (src == "custom") {
    const std::string pid(id ? trim_unicode(*id) : std::string_view{});
    if (pid.empty()) return std::unexpected("providerId is required for custom source");
    auto before = load_providers_view();
    if (!before) return before;
    if (std::none_of(before->providers.begin(), before->providers.end(),
                     [&](const ProviderRecord& p) { return p.id == pid; }))
      return std::unexpected(fmt::format("unknown provider `{}`", core::limits::quoted(pid)));
    auto view = set_default_model(pid);
    if (!view) return view;
    clear_agent_home_auth();
    for (const auto& p : view->providers) {
      if (p.id != pid) continue;
      note_save(&view->save_failures, "the secrets",
                secrets::edit_secrets([&](secrets::SecretsFile& s) {
                  point_relay_at(s, &p);
                  s.default_model = pid;
                  return true;
                }));
      break;
    }
    if (!view->switched_to_independent)
      view->switched_to_independent =
          ensure_independent_mode_for_custom_route(&view->save_failures);
    return view;
  }
  if (src == "official") {
    auto view = set_default_model(kOfficialDefaultModel);
    if (!view) return view;
    if (auto synced = sync_cli_auth_to_agent_home(); !synced)
      logging::warn(kLogTarget, fmt::format("activate official: auth sync: {}", synced.error()));
    note_save(&view->save_failures, "the secrets",
              secrets::edit_secrets([](secrets::SecretsFile& s) {
                point_relay_at(s, nullptr);
                s.default_model = std::string(kOfficialFallbackModel);
                return true;
              }));
    return view;
  }
  // Cut short: the answer never carries back a huge text it was sent.
  return std::unexpected(fmt::format("unknown source `{}` (use official|custom)",
                                     core::text::truncate_with_ellipsis(src, 64)));
}

}  // namespace vorrel::providers
