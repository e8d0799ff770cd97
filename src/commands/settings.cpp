// The settings commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "settings/settings_commands.hpp"

namespace vorrel::commands {

// The whole record, read by its own reader (its reasons are the JSON reader's).
template <>
struct Decode<vorrel::settings::AppSettings> {
  static std::expected<vorrel::settings::AppSettings, std::string> from(const Json& value) {
    return vorrel::settings::AppSettings::from_json(value);
  }
};

// The patch, read as a map of JSON values (its keys and values are checked by the record).
template <>
struct Decode<vorrel::settings::SettingsPatchIn> {
  static std::expected<vorrel::settings::SettingsPatchIn, std::string> from(const Json& value) {
    auto fields = Decode<vorrel::settings::SettingsPatch>::from(value);
    if (!fields) return std::unexpected(fields.error());
    return vorrel::settings::SettingsPatchIn{std::move(*fields)};
  }
};

void register_settings_commands(CommandTable& t) {
  t.add_async("settings_get", &settings::settings_get_command);
  t.add_async("settings_set", &settings::settings_set_command);
  t.add_async("settings_patch", &settings::settings_patch_command);
}

}  // namespace vorrel::commands
