// Route preparation of the agent home: the sign-in copy, the session data mode and the pins.
#include "providers/route.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "providers/writer.hpp"
#include "providers_fixture.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::providers {
namespace {

class RouteTest : public fixture::ProvidersDataRootTest {
 protected:
  // The copy inside the agent home, not the source under home/.vorrel that it is made from.
  std::filesystem::path home_auth() const { return root() / "agent-home" / "auth.json"; }
  // Loads before saving so that the other settings keep their values.
  void mode(std::string m) {
    auto s = store::load_settings();
    s.session_data_mode = std::move(m);
    ASSERT_TRUE(store::save_settings(s));
  }
};

// The existing claude table has its true turned into false in place, while the missing cursor
// table is appended.
TEST_F(RouteTest, OfficialRouteCopiesTheSignInFileAndPinsCompatTables) {
  mode("independent");
  write_file(root() / "home" / ".vorrel" / "auth.json", "{\"token\":\"t\"}");
  write_file(config(), "[compat.claude]\nmcps = true\n");
  sync_agent_home_for_route();
  EXPECT_EQ(read_file(home_auth()), "{\"token\":\"t\"}");
  struct stat st {};
  ASSERT_EQ(::stat(home_auth().c_str(), &st), 0);
  // The copy holds a token, so only its owner may read or write it. The mask drops the file type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(config()), "[compat.claude]\nmcps = false\n[compat.cursor]\nmcps = false\n");

  mode("shared");
  // With the file removed, a pin written by mistake would have to create it again and so be
  // noticed.
  std::filesystem::remove(config());
  sync_agent_home_for_route();
  EXPECT_FALSE(std::filesystem::exists(config()));  // no pins in shared mode
}

// p is active because the default names a table with a base URL. One sync then drops the old copy,
// saves the independent mode and already writes the pins that this mode calls for.
TEST_F(RouteTest, CustomRouteClearsTheCopyAndMakesTheModeIndependent) {
  mode("shared");
  write_file(home_auth(), "old");
  write_file(config(), "[models]\ndefault = \"p\"\n\n[model.p]\nbase_url = \"https://p/v1\"\n");
  EXPECT_EQ(active_custom_provider_id(), "p");
  sync_agent_home_for_route();
  EXPECT_FALSE(std::filesystem::exists(home_auth()));
  EXPECT_EQ(store::load_settings().session_data_mode, "independent");
  EXPECT_NE(read_file(config()).find("[compat.cursor]\nmcps = false"), std::string::npos);

  // The source name is trimmed and compared without regard to case. Going official also replaces
  // the default model, so p stops being active; ids of blanks only count as missing.
  auto view = activate_route(" OFFICIAL ", std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->active_source, "official");
  EXPECT_EQ(secrets::load_secrets().default_model, "vorrel-4.6");
  EXPECT_FALSE(active_custom_provider_id());
  EXPECT_EQ(set_default_model("  ").error(), "modelId is required");
  EXPECT_EQ(activate_route("custom", "  ").error(), "providerId is required for custom source");
}

TEST_F(RouteTest, ASettingsSaveThatFailsOnTheWayToACustomRouteIsCollected) {
  using Failures = std::vector<std::string>;
  struct Case {
    const char* how;
    std::function<Failures()> run;
  };
  // The two paths hand failures back differently: in the returned view, or through the pointer
  // passed in. An upsert that fails outright is turned into one entry starting with "upsert: ",
  // which passes the size check but not the text check.
  const Case cases[] = {
      {"upsert as default",
       [] {
         auto view = upsert_provider({.id = "p",
                                      .model = "m",
                                      .base_url = "https://p.example/v1",
                                      .api_key = "sk-p",
                                      .set_as_default = true});
         return view ? view->save_failures : Failures{"upsert: " + view.error()};
       }},
      {"route sync",
       [] {
         Failures failures;
         sync_agent_home_for_route(&failures);
         return failures;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    write_file(config(), "[models]\ndefault = \"p\"\n\n[model.p]\nbase_url = \"https://p/v1\"\n");
    // settings.json replaced by a folder: the switch to the independent mode cannot be saved.
    std::filesystem::remove_all(store::settings_path());
    // The child "x" keeps the folder from being empty, so it cannot simply be removed or replaced
    // by a file.
    std::filesystem::create_directories(store::settings_path() / "x");
    const auto failures = c.run();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("the settings could not be saved: ")) << failures[0];
  }
}

// No config is written, so the route is official and a copy would be due. A source that exists but
// cannot be read must neither empty nor remove the earlier copy, which is put back before each
// kind of place is tried.
TEST_F(RouteTest, ASignInFileThatCannotBeReadLeavesTheCopyAsItIs) {
  mode("independent");
  const auto source = root() / "home" / ".vorrel" / "auth.json";
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    write_file(home_auth(), "{\"token\":\"kept\"}");
    vorrel::testing::put_unreadable(source, place);
    sync_agent_home_for_route();
    EXPECT_EQ(read_file(home_auth()), "{\"token\":\"kept\"}") << place.kind;
  }
}
}  // namespace
}  // namespace vorrel::providers
