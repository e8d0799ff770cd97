// Route preparation of the agent home: the sign-in copy, the session data mode and the pins.
#include "providers/route.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "providers_fixture.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {
namespace {

class RouteTest : public fixture::ProvidersDataRootTest {
 protected:
  std::filesystem::path home_auth() const { return root() / "agent-home" / "auth.json"; }
  void mode(std::string m) {
    auto s = store::load_settings();
    s.session_data_mode = std::move(m);
    ASSERT_TRUE(store::save_settings(s));
  }
};

TEST_F(RouteTest, OfficialRouteCopiesTheSignInFileAndPinsCompatTables) {
  mode("independent");
  write_file(root() / "home" / ".vorrel" / "auth.json", "{\"token\":\"t\"}");
  write_file(config(), "[compat.claude]\nmcps = true\n");
  sync_agent_home_for_route();
  EXPECT_EQ(read_file(home_auth()), "{\"token\":\"t\"}");
  struct stat st {};
  ASSERT_EQ(::stat(home_auth().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(config()), "[compat.claude]\nmcps = false\n[compat.cursor]\nmcps = false\n");

  mode("shared");
  std::filesystem::remove(config());
  sync_agent_home_for_route();
  EXPECT_FALSE(std::filesystem::exists(config()));  // no pins in shared mode
}

TEST_F(RouteTest, CustomRouteClearsTheCopyAndMakesTheModeIndependent) {
  mode("shared");
  write_file(home_auth(), "old");
  write_file(config(), "[models]\ndefault = \"p\"\n\n[model.p]\nbase_url = \"https://p/v1\"\n");
  EXPECT_EQ(active_custom_provider_id(), "p");
  sync_agent_home_for_route();
  EXPECT_FALSE(std::filesystem::exists(home_auth()));
  EXPECT_EQ(store::load_settings().session_data_mode, "independent");
  EXPECT_NE(read_file(config()).find("[compat.cursor]\nmcps = false"), std::string::npos);

  auto view = activate_route(" OFFICIAL ", std::nullopt);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->active_source, "official");
  EXPECT_EQ(secrets::load_secrets().default_model, "vorrel-4.6");
  EXPECT_FALSE(active_custom_provider_id());
  EXPECT_EQ(set_default_model("  ").error(), "modelId is required");
  EXPECT_EQ(activate_route("custom", "  ").error(), "providerId is required for custom source");
}

}  // namespace
}  // namespace vorrel::providers
