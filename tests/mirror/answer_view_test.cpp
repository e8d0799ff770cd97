// What a mirror client gets of the application's answers: never the user name and password a
// stored URL carries, and no key of the store, through every method it may call, answered by the
// application's real commands over a store filled with planted secrets.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/services.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "mirror/answer_view.hpp"
#include "mirror/host.hpp"
#include "mirror/rpc.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/record.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::mirror {
namespace {

using nlohmann::json;

TEST(MirrorAnswerView, TheUserPartOfEveryUrlInATextGoes) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"https://user:pw@relay.example/v1", "https://relay.example/v1"},
      {"https://token@relay.example", "https://relay.example"},
      {"http://a:b@127.0.0.1:3128?x=1", "http://127.0.0.1:3128?x=1"},
      {"https://u:p@a.example/x and ssh://git@b.example:22/r",
       "https://a.example/x and ssh://b.example:22/r"},
      {"failed to reach \"https://u:p%40x@h.example/\": refused",
       "failed to reach \"https://h.example/\": refused"},
      // An @ past the authority belongs to the path or the query, not to a user.
      {"https://h.example/people/@someone", "https://h.example/people/@someone"},
      {"https://h.example?mail=a@b.c", "https://h.example?mail=a@b.c"},
      {"mail me at a@b.c", "mail me at a@b.c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.text), c.shown) << c.text;

  json answer = {{"relayBaseUrl", "https://user:pw@relay.example/v1"},
                 {"rows", {{{"url", "http://x:y@h.example/"}}, 3, nullptr}}};
  strip_url_credentials(answer);
  EXPECT_EQ(answer, (json{{"relayBaseUrl", "https://relay.example"},
                          {"rows", {{{"url", "http://h.example/"}}, 3, nullptr}}}));
}

// Every stored field that holds the address of a service: the keys of the settings record and
// of the secrets file named for a URL, as their own writers spell them. A field added to either
// joins every test below.
std::vector<std::string> stored_url_fields() {
  std::vector<std::string> out;
  const auto add = [&out](std::string_view key) {
    if (core::text::ascii_lower(key).ends_with("url")) out.emplace_back(key);
  };
  for (std::size_t i = 0; i < settings::AppSettings::kFieldCount; ++i)
    add(settings::AppSettings::key_at(i));
  const auto secrets_file = json::parse(secrets::to_pretty_json({}));
  for (const auto& [key, value] : secrets_file.items()) add(key);
  return out;
}

// Planted where a store keeps secrets; none may reach a client.
constexpr const char* kPlanted[] = {"planted-user",
                                    "planted-pw",
                                    "sk-planted-relay-0123456789",
                                    "sk-planted-official-0123456789",
                                    "planted-path-token",
                                    "planted-query-token"};
// What every stored address holds: a user part, and a token in its path and its query.
constexpr const char* kPlantedAddress =
    "https://planted-user:planted-pw@127.0.0.1:9/planted-path-token/v1?key=planted-query-token";

class MirrorAnswersTest : public store::testing::DataRootTest {
 protected:
  ~MirrorAnswersTest() override { runtime_.stop(); }
  void SetUp() override {
    DataRootTest::SetUp();
    json secrets_file = {{"relayApiKey", "sk-planted-relay-0123456789"},
                         {"officialApiKey", "sk-planted-official-0123456789"}};
    json settings_file = {{"onboardingDone", true}};
    for (const auto& field : stored_url_fields())
      (settings::AppSettings::field_index(field) ? settings_file : secrets_file)[field] =
          kPlantedAddress;
    write_file(root() / "secrets.json", secrets_file.dump());
    write_file(root() / "settings.json", settings_file.dump());
    sessions_ = session_manager::SessionManager::create();
    states_.manage(sessions_);
    services::wire_services(app_);
    host_ = std::make_shared<MirrorHost>();
    set_command_invoker(
        [](App& app, std::string command, json args, std::function<void(bool, json)> done) {
          auto got = commands::invoke_and_wait(commands::command_table(), app, std::move(command),
                                               commands::Payload(std::move(args)));
          if (got) return done(true, *got);
          done(false, json(got.error()));
        });
  }
  void TearDown() override {
    set_command_invoker(nullptr);
    DataRootTest::TearDown();
  }

  // The answer to one call, as the client would read it.
  std::string answer_to(const std::string& method, json params, bool read_only) {
    host_->set_read_only(read_only);
    std::promise<rpc::Outcome> promise;
    rpc::dispatch(host_, MirrorHostContext{&app_, sessions_}, method, std::move(params),
                  [&promise](rpc::Outcome o) { promise.set_value(std::move(o)); });
    auto outcome = promise.get_future().get();
    return outcome ? outcome->dump() : outcome.error().code + ": " + outcome.error().message;
  }

  core::Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  App app_{runtime_, states_, emitter_};
  const vorrel::testing::AppHooksGuard drop_hooks_;
  std::shared_ptr<session_manager::SessionManager> sessions_;
  std::shared_ptr<MirrorHost> host_;
};

TEST_F(MirrorAnswersTest, NoMethodAnswersAStoredSecret) {
  // Calls that start an agent or need recorded sound are left out; every other method is asked.
  const std::vector<std::string_view> skipped = {"session.connect", "session.send",
                                                 "voice.transcribe"};
  const json params = {{"sessionId", "s-1"}, {"id", "s-1"}, {"projectId", "p-1"}, {"limit", 10}};
  int asked = 0;
  for (const auto& row : rpc::method_rows()) {
    if (row.command.empty() || row.writes) continue;
    if (std::find(skipped.begin(), skipped.end(), row.method) != skipped.end()) continue;
    for (const bool read_only : {true, false}) {
      const auto answer = answer_to(std::string(row.method), params, read_only);
      ++asked;
      for (const char* secret : kPlanted)
        EXPECT_EQ(answer.find(secret), std::string::npos)
            << row.method << (read_only ? " (read-only)" : "") << " answers " << secret << ": "
            << answer.substr(0, 600);
    }
  }
  EXPECT_GE(asked, 20);
  // The relay's address itself still reaches the phone, as its origin.
  const auto account = json::parse(answer_to("account.status", json::object(), true));
  EXPECT_EQ(account["relayBaseUrl"], "https://127.0.0.1:9");
}

// Every form a relay address may carry a credential in. A mirror client, read-only or not, gets
// the origin (or nothing where the text is ambiguous); the owner's own page the address whole.
const struct RelayForm {
  const char* label;
  const char* url;
  const char* shown;
} kRelayForms[] = {
    {"plain", "https://relay.example/v1", "https://relay.example"},
    {"user and password", "https://user:SECRET@relay.example/v1", "https://relay.example"},
    {"token as user", "https://SECRET@relay.example:8443", "https://relay.example:8443"},
    {"key in the query", "https://relay.example/v1?key=SECRET", "https://relay.example"},
    {"token in the query", "http://127.0.0.1:9/v1?token=SECRET&x=1", "http://127.0.0.1:9"},
    {"token in the path", "https://relay.example/t/SECRET/v1", "https://relay.example"},
    {"fragment", "https://relay.example/v1#SECRET", "https://relay.example"},
    {"user part holding #", "https://user:SE#CRET@relay.example/v1", ""},
    {"user part holding ?", "https://SECRET?x:pw@relay.example/v1", ""},
    {"user part holding /", "https://SECRET/x:pw@relay.example/v1", ""},
    {"user part holding a backslash", "https://SECRET\\x:pw@relay.example/v1", ""},
};

TEST(MirrorAnswerView, EveryStoredAddressIsCutToItsOrigin) {
  const auto fields = stored_url_fields();
  EXPECT_GE(fields.size(), 3u) << "the stored addresses were not found";
  for (const auto& field : fields)
    for (const auto& form : kRelayForms) {
      json answer = {{field, form.url}, {"rows", {{{field, form.url}}}}};
      strip_url_credentials(answer);
      EXPECT_EQ(answer[field], std::string(form.shown)) << field << ": " << form.label;
      EXPECT_EQ(answer["rows"][0][field], std::string(form.shown)) << field << ": " << form.label;
      EXPECT_EQ(answer.dump().find("SE"), std::string::npos) << field << ": " << answer.dump();
    }
}

TEST(MirrorAnswerView, AServiceAddressIsCutToItsOrigin) {
  for (const auto& form : kRelayForms) {
    json answer = {{"relayBaseUrl", form.url},
                   {"providers", {{{"baseUrl", form.url}, {"name", "p"}}}},
                   {"note", "kept"}};
    strip_url_credentials(answer);
    EXPECT_EQ(answer["relayBaseUrl"], form.shown) << form.label;
    EXPECT_EQ(answer["providers"][0]["baseUrl"], form.shown) << form.label;
    EXPECT_EQ(answer["note"], "kept");
    EXPECT_EQ(answer.dump().find("SE"), std::string::npos) << form.label << ": " << answer.dump();
  }
  EXPECT_EQ(url_origin("HTTP://[::1]:9/v1?key=SECRET"), "http://[::1]:9");
  EXPECT_EQ(url_origin("relay.example/v1"), "");
  EXPECT_EQ(url_origin("mailto:a@b.example"), "");
}

TEST_F(MirrorAnswersTest, EveryRelayFormReachesAPhoneAsItsOriginOnly) {
  for (const auto& form : kRelayForms) {
    write_file(root() / "secrets.json", json{{"relayBaseUrl", form.url}}.dump());
    secrets::forget_cached_secrets();
    for (const bool read_only : {true, false}) {
      const auto text = answer_to("account.status", json::object(), read_only);
      const auto account = json::parse(text, nullptr, false);
      ASSERT_TRUE(account.is_object()) << text;
      EXPECT_EQ(account["relayBaseUrl"], form.shown)
          << form.label << (read_only ? " (read-only)" : "");
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << form.label << ": " << text;
    }
    // The owner's own page keeps the whole address.
    auto own = commands::invoke_and_wait(commands::command_table(), app_, "account_status",
                                         commands::Payload(json::object()));
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ((*own)["relayBaseUrl"], form.url) << form.label;
  }
}

}  // namespace
}  // namespace vorrel::mirror
