#include "models/models_aux_view.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/app.hpp"
#include "core/text.hpp"
#include "models/models_aux.hpp"
#include "platform/paths.hpp"
#include "providers/view.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::models_aux {
namespace {

namespace ahc = agent_home_config;

std::string path_text(const std::filesystem::path& p) {
  return core::text::lossy_utf8(p.native());
}

bool vision_ready(std::string_view text, const providers::ProvidersView& view) {
  auto slot = normalize_slot_model(slot_model_override(text, "image_description"));
  if (!slot) return !main_route_is_text_only(text, view);
  if (is_official_model(*slot)) {
    const auto table = fmt::format("model.{}", *slot);
    auto base = ahc::get_table_value(text, table, "base_url");
    auto key = ahc::get_table_value(text, table, "api_key");
    if (!base || !is_vendor_base_url(ahc::unquote_value(*base))) return false;
    return (key && !ahc::unquote_value(*key).empty()) || view.active_source == "official";
  }
  for (const auto& p : view.providers)
    if (p.id == *slot && !core::text::trim_unicode(p.base_url).empty() && p.has_api_key)
      return true;
  return false;
}

using Change = std::function<std::expected<std::string, std::string>(std::string)>;

// Applies `change` to the configuration text and writes the result, all inside the file's store
// lock, so that a provider change or an option sync made meanwhile is never lost. A file that
// exists but cannot be read, or does not hold UTF-8 text, is refused and left untouched: editing
// the empty text in its place would replace every provider and key with the slot lines.
std::expected<void, std::string> change_config(const std::filesystem::path& path,
                                               const Change& change) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::optional<std::string> failure;
  auto r = ahc::edit_config_file(path, [&](std::string before) {
    if (!core::text::is_valid_utf8(before)) {
      failure = fmt::format("read config: {} is not valid UTF-8 text", path_text(path));
      return before;
    }
    auto after = change(before);
    if (!after) {
      failure = std::move(after.error());
      return before;
    }
    return std::move(*after);
  });
  if (!r) return std::unexpected(r.error());
  if (failure) return std::unexpected(*failure);
  // A change command leaves the file behind even when its text is empty.
  if (!*r && !std::filesystem::exists(path, ec)) {
    auto guard = store_lock::acquire(path);
    if (!guard) return std::unexpected(guard.error());
    if (!std::filesystem::exists(path, ec))
      if (auto w = store::atomic_write(path, "", 0600); !w) return std::unexpected(w.error());
  }
  return {};
}

struct Writable {
  std::filesystem::path path;
  std::string text;
};

std::expected<Writable, std::string> open_for_change() {
  auto settings = store::load_settings();
  if (auto r = refuse_shared_mode(settings.session_data_mode); !r)
    return std::unexpected(r.error());
  auto path = ahc::writable_config_path(settings.session_data_mode);
  if (!path) return std::unexpected(path.error());
  return Writable{*path, {}};
}

}  // namespace

commands::Answer<View> load_view() {
  repair_orphaned_official_aux();
  auto settings = store::load_settings();
  const bool shared = is_shared_mode(settings.session_data_mode);
  auto view = providers::load_providers_view();
  if (!view) return std::unexpected(view.error());
  const std::string text = read_agent_config_text();
  const auto slots = read_slots(text);
  auto main_default = ahc::get_table_value(text, "models", "default");
  const bool has_key = secrets_file_has_official_key();
  const auto target = pick_save_vorrel_target(*view, has_key);

  std::filesystem::path config_path;
  if (shared) {
    config_path = platform::paths::home_dir() / ".vorrel" / "config.toml";
  } else if (auto p = ahc::writable_config_path("independent")) {
    config_path = *p;
  } else {
    config_path = ahc::app_agent_home_config_path();
  }
  const bool ready = vision_ready(text, *view);
  const bool text_only = main_route_is_text_only(text, *view);
  std::string health;
  if (text_only && !ready)
    health = slots_use_official_model(slots) ? "official_aux_incomplete" : "text_only_no_vision";

  View out{.slots = slots,
           .options = slot_options(view->providers),
           .session_data_mode = shared ? "shared" : "independent",
           .writable = !shared,
           .config_path = path_text(config_path),
           .main_default = main_default ? ahc::unquote_value(*main_default) : std::string{},
           .active_source = view->active_source,
           .save_vorrel_target = target.model,
           .save_vorrel_label = target.label,
           .save_vorrel_reason = target.reason,
           .health_code = health,
           .vision_ready = ready,
           .main_text_only = text_only,
           .has_official_api_key = has_key};
  return out;
}

commands::Answer<View> models_aux_get_command() {
  return load_view();
}

commands::Answer<View> set_slots(const SetSlotsArgs& args) {
  auto w = open_for_change();
  if (!w) return std::unexpected(w.error());
  auto view = providers::load_providers_view();
  if (!view) return std::unexpected(view.error());
  // Read before the lock: the secrets store takes a store lock of its own.
  const auto key = official_api_key();
  const std::array<const std::optional<std::string>*, 4> given = {
      &args.image_description, &args.web_search, &args.session_summary, &args.prompt_suggestion};
  auto changed =
      change_config(w->path, [&](std::string text) -> std::expected<std::string, std::string> {
        for (std::size_t i = 0; i < given.size(); ++i)
          if (*given[i]) text = set_slot_in_text(text, kSlotKeys[i], **given[i]);
        if (slots_use_official_model(read_slots(text)))
          return official_entry_for_aux(text, view->active_source, key);
        return text;
      });
  if (!changed) return std::unexpected(changed.error());
  return load_view();
}

commands::Answer<View> reset_slots() {
  auto w = open_for_change();
  if (!w) return std::unexpected(w.error());
  auto changed = change_config(w->path, [](std::string text) {
    for (auto key : kSlotKeys) text = remove_models_key(text, key);
    return text;
  });
  if (!changed) return std::unexpected(changed.error());
  return load_view();
}

commands::Answer<View> apply_save_vorrel() {
  auto w = open_for_change();
  if (!w) return std::unexpected(w.error());
  auto view = providers::load_providers_view();
  if (!view) return std::unexpected(view.error());
  const auto target = pick_save_vorrel_target(*view, secrets_file_has_official_key());
  if (!target.model)
    return std::unexpected(fmt::format(
        "no multimodal target for Save Vorrel (reason={}): add an official API key or a "
        "Vorrel-capable custom provider",
        target.reason));
  const bool official = is_official_model(*target.model);
  // Read before the lock: the secrets store takes a store lock of its own.
  const auto key = official ? official_api_key() : std::nullopt;
  auto changed =
      change_config(w->path, [&](std::string text) -> std::expected<std::string, std::string> {
        if (official) {
          auto entry = official_entry_for_aux(text, view->active_source, key);
          if (!entry) return entry;
          text = std::move(*entry);
        }
        for (auto slot : kSlotKeys) text = set_slot_in_text(text, slot, *target.model);
        return text;
      });
  if (!changed) return std::unexpected(changed.error());
  return load_view();
}

namespace {

// The body on the blocking pool, then, after a change, every agent recycled.
template <class F>
boost::asio::awaitable<commands::Answer<View>> change_then_recycle(
    App& app, std::shared_ptr<session_manager::SessionManager> mgr, F body) {
  auto on_pool = app.runtime().run_blocking(std::move(body));
  auto answer = co_await std::move(on_pool);
  if (answer && mgr) {
    auto recycle = mgr->recycle_all_agents(app, "models_aux");
    co_await std::move(recycle);
  }
  co_return answer;
}

}  // namespace

boost::asio::awaitable<commands::Answer<View>> models_aux_set_command(App& app, SetSlotsArgs args) {
  auto mgr = args.mgr;
  // Named, and started outside the co_await: g++ 12 frees a by-value argument of a call inside
  // a co_await expression twice.
  auto job = change_then_recycle(app, std::move(mgr),
                                 [args = std::move(args)] { return set_slots(args); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<commands::Answer<View>> models_aux_reset_defaults_command(App& app,
                                                                                 ManagerArgs args) {
  auto job = change_then_recycle(app, std::move(args.mgr), [] { return reset_slots(); });
  co_return co_await std::move(job);
}

boost::asio::awaitable<commands::Answer<View>> models_aux_apply_save_vorrel_command(
    App& app, ManagerArgs args) {
  auto job = change_then_recycle(app, std::move(args.mgr), [] { return apply_save_vorrel(); });
  co_return co_await std::move(job);
}

}  // namespace vorrel::models_aux
