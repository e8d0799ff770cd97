#include "settings/settings_commands.hpp"

#include <functional>

#include "settings/file.hpp"
#include "settings/normalize.hpp"

namespace vorrel::settings {

namespace {

// What every save of a record sent by the front end goes through before it is written: the
// length limits on the texts as sent (so that the canonical form never works on a huge one; the
// writer holds the record to them again, whoever saves it), the canonical form, and the change
// set against the stored record.
std::expected<SettingsChangeSet, std::string> prepare_save(
    const FollowUpServices& services, const vorrel::settings::AppSettings& previous,
    vorrel::settings::AppSettings& incoming) {
  if (auto ok = check_text_limits(incoming); !ok) return std::unexpected(ok.error());
  if (auto ok = normalize_incoming_settings(incoming); !ok) return std::unexpected(ok.error());
  return compute_change_set(services.value_rules, previous, incoming);
}

// What follows a save: the follow-up, then the answer of the record as it is stored.
boost::asio::awaitable<Answer<AppSettings>> follow_up_saved(
    const FollowUpServices& services, std::string_view command, const SettingsChangeSet& change,
    const vorrel::settings::AppSettings& previous, vorrel::settings::AppSettings saved) {
  // After the save, so that the hooks read the new switches from the settings file.
  apply_settings_change_home_syncs(services, change, saved);
  auto follow_up =
      co_await apply_settings_change_post_save(services, command, change, previous, saved);
  if (!follow_up) co_return std::unexpected(follow_up.error());
  co_return std::move(saved);
}

// Everything up to the write runs under the store lock: `make_next` turns the record as it is
// stored into the one to save, and no other save lands between the read and the write, so none is
// lost and the change set says what the write changed.
using MakeNext = std::function<std::expected<void, std::string>(vorrel::settings::AppSettings&)>;

boost::asio::awaitable<Answer<AppSettings>> save_settings_locked(const FollowUpServices& services,
                                                                 std::string_view command,
                                                                 MakeNext make_next) {
  vorrel::settings::AppSettings previous;
  vorrel::settings::AppSettings next;
  std::expected<SettingsChangeSet, std::string> change = std::unexpected(std::string());
  auto written = store::edit_settings([&](vorrel::settings::AppSettings& stored) {
    previous = stored;
    next = stored;
    if (auto ok = make_next(next); !ok) {
      change = std::unexpected(ok.error());
      return false;
    }
    change = prepare_save(services, previous, next);
    if (!change) return false;
    stored = next;
    return true;
  });
  if (!written) co_return std::unexpected(written.error());
  if (!change) co_return std::unexpected(change.error());
  co_return co_await follow_up_saved(services, command, *change, previous, std::move(next));
}

}  // namespace

boost::asio::awaitable<Answer<AppSettings>> settings_get_command() {
  co_return store::load_settings();
}

boost::asio::awaitable<Answer<AppSettings>> settings_set_command(SettingsSetArgs args) {
  co_return co_await set_settings(*args.services, std::move(args.settings));
}

boost::asio::awaitable<Answer<AppSettings>> settings_patch_command(SettingsPatchArgs args) {
  co_return co_await patch_settings(*args.services, args.patch.fields);
}

boost::asio::awaitable<Answer<AppSettings>> set_settings(const FollowUpServices& services,
                                                         vorrel::settings::AppSettings incoming) {
  MakeNext whole = [&](vorrel::settings::AppSettings& next) -> std::expected<void, std::string> {
    next = std::move(incoming);
    return {};
  };
  // Made before its co_await: g++ 12 destroys arguments built inside a co_await expression twice.
  auto saving = save_settings_locked(services, "settings_set", std::move(whole));
  co_return co_await std::move(saving);
}

boost::asio::awaitable<Answer<AppSettings>> patch_settings(const FollowUpServices& services,
                                                           const SettingsPatch& patch) {
  MakeNext patched = [&](vorrel::settings::AppSettings& next) {
    return apply_settings_patch(next, patch);
  };
  auto saving = save_settings_locked(services, "settings_patch", std::move(patched));
  co_return co_await std::move(saving);
}

}  // namespace vorrel::settings
