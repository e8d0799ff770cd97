// The commands that store a text the page sends in settings.json, secrets.json or the agent's
// config.toml, each fed 1 MB and 10 MB in every text argument the command table lists for it (and
// every text field of the settings record): refused, and no stored file changes. The few
// arguments that are never stored as sent (a lookup key, a word normalised to one of a few, a
// prompt cut to its cap) may go through, but no file takes the text.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_cli/agent_home_config.hpp"
#include "app/services.hpp"
#include "commands/command_fixture.hpp"
#include "commands/families.hpp"
#include "commands/result_shapes.hpp"
#include "commands/table.hpp"
#include "settings/file.hpp"
#include "settings/record.hpp"
#include "settings/secrets.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// How a command takes a text: the payload with `key` set to `value`.
using Put = std::function<void(Json& payload, const std::string& key, const std::string& value)>;

struct Writer {
  std::string command;
  Json base;  // a payload the command takes and stores
  Put put;
};

// Arguments that are never stored as the page sent them.
const std::set<std::pair<std::string, std::string>> kNotStoredAsSent = {
    {"settings_set", "backgroundWaitPolicy"}, {"settings_set", "compactionMode"},
    {"settings_set", "compactionDetail"},     {"settings_patch", "backgroundWaitPolicy"},
    {"settings_patch", "compactionMode"},     {"settings_patch", "compactionDetail"},
    {"composer_prefs_set", "projectId"},      {"composer_prefs_set", "sessionId"},
    {"providers_upsert", "apiBackend"},       {"providers_upsert", "providerMode"},
    {"providers_upsert", "appendPrompt"},     {"providers_set_default", "modelId"},
    {"providers_activate", "providerId"},     {"mcp_add", "transport"},
};

// Arguments that take one of a few words: a text past every word is refused as no word it knows.
const std::set<std::pair<std::string, std::string>> kWords = {{"providers_activate", "source"}};

// A text of `size` bytes for `key`; an address where the key names one, so that it is judged by
// its length and not refused for its form.
std::string text_of(const std::string& key, std::size_t size) {
  const std::string_view scheme = "https://a.example/";
  const bool address = key.find("Url") != std::string::npos || key == "url";
  if (!address) return std::string(size, 'x');
  return std::string(scheme) + std::string(size - scheme.size(), 'x');
}

void put_top(Json& payload, const std::string& key, const std::string& value) {
  payload[key] = value;
}

// The settings record's text fields (true: a list of texts), from the description the page's
// contract is made of.
std::map<std::string, bool> settings_text_keys() {
  std::string_view fields;
  for (const auto& r : settings::settings_records())
    if (r.name == "AppSettings") fields = r.fields;
  std::map<std::string, bool> keys;
  for (const auto& k : vorrel::commands::testing::declared_keys(fields))
    if (k.type.starts_with("string")) keys[k.key] = k.type.starts_with("string[]");
  return keys;
}

class StoredLimitsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    secrets::set_keychain_backend(nullptr);
    services::wire_services(app);
    register_settings_commands(table);
    register_settings_composer_commands(table);
    register_settings_provider_commands(table);
    register_settings_secrets_commands(table);
    register_hooks_setup_commands(table);
    register_mcp_commands(table);
    register_settings_model_commands(table);
    auto settings = store::AppSettings::defaults();
    settings.session_data_mode = "independent";  // the agent home is the application's own
    ASSERT_TRUE(store::save_settings(settings));
  }

  // The text arguments of `command` as the command table lists them.
  std::vector<std::string> text_args(std::string_view command) const {
    std::vector<std::string> out;
    for (const auto& info : table.list())
      if (info.name == command)
        for (const auto& a : info.args)
          if (a.type == "string" || a.type == "string | null") out.emplace_back(a.key);
    return out;
  }

  std::vector<fs::path> stored_files() const {
    return {store::settings_path(), root() / "secrets.json",
            agent_home_config::app_agent_home_config_path(), store::projects_path(),
            store::sessions_index_path()};
  }
  std::map<fs::path, std::optional<std::string>> snapshot() const {
    std::map<fs::path, std::optional<std::string>> out;
    for (const auto& p : stored_files())
      out[p] = fs::exists(p) ? std::optional(read_file(p)) : std::nullopt;
    return out;
  }
  void restore(const std::map<fs::path, std::optional<std::string>>& files) {
    for (const auto& [path, bytes] : files) {
      if (bytes)
        write_file(path, *bytes);
      else
        fs::remove(path);
    }
    secrets::forget_cached_secrets();
  }

  const vorrel::testing::AppHooksGuard drop_hooks;
};

TEST_F(StoredLimitsTest, EveryTextOfEveryStoringCommandIsHeldToItsLimit) {
  const auto settings_keys = settings_text_keys();
  auto put_setting = [&](const char* record) -> Put {
    return
        [&settings_keys, record](Json& payload, const std::string& key, const std::string& value) {
          payload[record][key] = settings_keys.at(key) ? Json::array({value}) : Json(value);
        };
  };
  Json settings = Json::parse(store::load_settings().to_json());
  const std::vector<Writer> writers = {
      {"settings_set", Json{{"settings", settings}}, put_setting("settings")},
      {"settings_patch", Json{{"patch", {{"voiceId", "ash"}}}}, put_setting("patch")},
      {"settings_remember_last_session", Json{{"sessionId", "s1"}}, put_top},
      {"composer_prefs_set", Json{{"modelId", "m1"}}, put_top},
      {"providers_upsert",
       Json{{"id", "q"}, {"model", "m1"}, {"baseUrl", "https://api.example.com"}, {"apiKey", "k"}},
       put_top},
      {"providers_set_default", Json{{"modelId", "p"}}, put_top},
      {"providers_activate", Json{{"source", "custom"}, {"providerId", "p"}}, put_top},
      {"secrets_set", Json{{"relayApiKey", "rk"}}, put_top},
      {"mcp_add", Json{{"name", "tools"}, {"command", "echo"}}, put_top},
      {"models_aux_set", Json{{"webSearch", "m1"}}, put_top},
  };
  // The provider the route commands name.
  auto provider = call(
      "providers_upsert",
      Json{{"id", "p"}, {"model", "m1"}, {"baseUrl", "https://api.example.com"}, {"apiKey", "k"}});
  ASSERT_TRUE(provider) << provider.error();
  const auto baseline = snapshot();
  // Each base payload is taken, so that a refusal below is the text's alone.
  for (const auto& w : writers) {
    restore(baseline);
    auto got = call(w.command, w.base);
    ASSERT_TRUE(got) << w.command << ": " << got.error();
  }
  std::size_t cases = 0;
  for (const auto& w : writers) {
    std::vector<std::string> keys;
    if (w.command == "settings_set" || w.command == "settings_patch") {
      for (const auto& [key, list] : settings_keys) keys.push_back(key);
    } else {
      keys = text_args(w.command);
    }
    ASSERT_FALSE(keys.empty()) << w.command;
    for (const auto& key : keys)
      for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
        SCOPED_TRACE(fmt::format("{} {} of {} bytes", w.command, key, size));
        restore(baseline);
        Json payload = w.base;
        w.put(payload, key, text_of(key, size));
        auto got = call(w.command, std::move(payload));
        ++cases;
        if (kNotStoredAsSent.contains({w.command, key})) {
          for (const auto& file : stored_files()) {
            if (fs::exists(file)) {
              EXPECT_LT(fs::file_size(file), size) << file;
            }
          }
          continue;
        }
        ASSERT_FALSE(got);
        // Named with its limit, and never sent back.
        const auto& error = got.error();
        if (!kWords.contains({w.command, key})) {
          EXPECT_TRUE(error.find("too long") != std::string::npos ||
                      error.find("too large") != std::string::npos)
              << error.substr(0, 200);
        }
        EXPECT_LT(error.size(), 1024u);
        EXPECT_TRUE(snapshot() == baseline);
      }
  }
  EXPECT_GT(cases, 100u);
}

}  // namespace
}  // namespace vorrel::commands
