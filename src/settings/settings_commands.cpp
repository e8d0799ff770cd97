#include "settings/settings_commands.hpp"

#include "settings/file.hpp"
#include "settings/normalize.hpp"

namespace vorrel::settings {

namespace {

// The record's own key order: named in full, since a sorted `Json` of this area shares the
// anonymous namespace when the sources are built as one unit.
commands::Json answer(const vorrel::settings::AppSettings& s) {
  return commands::Json::parse(s.to_json());
}

}  // namespace

boost::asio::awaitable<Result> settings_get_command() {
  co_return answer(store::load_settings());
}

boost::asio::awaitable<Result> settings_set_command(SettingsSetArgs args) {
  co_return co_await set_settings(*args.services, std::move(args.settings));
}

boost::asio::awaitable<Result> set_settings(const FollowUpServices& services,
                                            vorrel::settings::AppSettings incoming) {
  const vorrel::settings::AppSettings previous = services.load_settings();
  if (auto ok = check_text_lengths(incoming, previous); !ok) co_return std::unexpected(ok.error());
  if (auto ok = normalize_incoming_settings(incoming); !ok) co_return std::unexpected(ok.error());
  const auto change = compute_change_set(services.value_rules, previous, incoming);
  if (auto saved = services.save_settings(incoming); !saved)
    co_return std::unexpected(saved.error());
  // After the save, so that the hooks read the new switches from the settings file.
  apply_settings_change_home_syncs(services, change, incoming);
  auto follow_up = co_await apply_settings_change_post_save(services, change, previous, incoming);
  if (!follow_up) co_return std::unexpected(follow_up.error());
  co_return answer(incoming);
}

}  // namespace vorrel::settings
