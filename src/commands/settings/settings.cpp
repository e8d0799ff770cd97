// The settings commands: `settings_get` answers the stored record, `settings_set` stores a whole
// record sent by the front end and applies its follow-up.
#include "commands/table.hpp"
#include "logging.hpp"
#include "path_scope.hpp"
#include "secrets.hpp"
#include "settings/file.hpp"
#include "settings/normalize.hpp"
#include "store/atomic.hpp"

namespace vorrel::commands {

template <>
struct Decode<vorrel::settings::AppSettings> {
  static std::expected<vorrel::settings::AppSettings, std::string> from(const Json& value) {
    return vorrel::settings::AppSettings::from_json(value);
  }
};

namespace {

Json answer(const vorrel::settings::AppSettings& s) { return Json::parse(s.to_json()); }

Result set_settings(vorrel::settings::AppSettings incoming) {
  const vorrel::settings::AppSettings previous = store::load_settings();
  if (auto ok = commands::settings::normalize_incoming_settings(incoming); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto saved = store::save_settings(incoming); !saved) return std::unexpected(saved.error());
  if (incoming.store_api_keys_in_keychain != previous.store_api_keys_in_keychain) {
    if (auto switched = secrets::switch_key_storage(incoming.store_api_keys_in_keychain);
        !switched) {
      incoming.store_api_keys_in_keychain = previous.store_api_keys_in_keychain;
      if (auto rolled = store::save_settings(incoming); !rolled) {
        logging::warn(store::kLogTarget,
                      "settings_set: could not roll back storeApiKeysInKeychain: " + rolled.error());
      }
      return std::unexpected(switched.error());
    }
  }
  path_scope::refresh_allowed_roots();
  return answer(incoming);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_async("settings_get", [](Invocation&) -> boost::asio::awaitable<Result> {
    co_return answer(store::load_settings());
  });
  table.add_async("settings_set", [](Invocation& in) -> boost::asio::awaitable<Result> {
    auto incoming = in.req<vorrel::settings::AppSettings>("settings");
    co_return set_settings(std::move(incoming));
  });
}

}  // namespace vorrel::commands
