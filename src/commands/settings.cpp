// The settings commands: `settings_get` answers the stored record, `settings_set` stores a whole
// record sent by the front end and applies its follow-up.
#include "commands/settings.hpp"
#include "core/logging.hpp"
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

}  // namespace

boost::asio::awaitable<Result> set_settings(const commands::settings::FollowUpServices& services,
                                            vorrel::settings::AppSettings incoming) {
  const vorrel::settings::AppSettings previous = services.load_settings();
  if (auto ok = commands::settings::normalize_incoming_settings(incoming); !ok)
    co_return std::unexpected(ok.error());
  const auto change = commands::settings::compute_change_set(services.value_rules, previous, incoming);
  commands::settings::apply_settings_change_pre_save(services, change, incoming);
  if (auto saved = services.save_settings(incoming); !saved) co_return std::unexpected(saved.error());
  auto follow_up =
      co_await commands::settings::apply_settings_change_post_save(services, change, previous, incoming);
  if (!follow_up) co_return std::unexpected(follow_up.error());
  co_return answer(incoming);
}

void register_settings_commands(CommandTable& table) {
  table.add_async("settings_get", [](Invocation&) -> boost::asio::awaitable<Result> {
    co_return answer(store::load_settings());
  });
  table.add_async("settings_set", [](Invocation& in) -> boost::asio::awaitable<Result> {
    auto services = in.state<commands::settings::FollowUpServices>("followUp");
    auto incoming = in.req<vorrel::settings::AppSettings>("settings");
    co_return co_await set_settings(*services, std::move(incoming));
  });
}

}  // namespace vorrel::commands
