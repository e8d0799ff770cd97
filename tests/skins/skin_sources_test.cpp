// Catalog sources: the stored list, its limits and the official source's rules.
#include <fstream>

#include <gtest/gtest.h>

#include "skins/skin_catalog.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_catalog {
namespace {

namespace fs = std::filesystem;

skin_net::Resolver public_address() {
  return [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"93.184.216.34"};
  };
}

class SkinSourcesTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  fs::path file() { return store::skin_presets_dir() / "sources.json"; }
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
};

TEST_F(SkinSourcesTest, TheStoredListKeepsOnlyTheOfficialFlag) {
  auto fresh = list_sources();
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_EQ(fresh[0], (SkinSource{"official", "", true, true, "Official"}));
  write(R"([{"id":"x","url":"https://evil.example/","enabled":false,"official":true,"label":"X"},
            {"id":"u1","url":"https://a.example/c.json","enabled":true,"official":false}])");
  auto listed = list_sources();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0], (SkinSource{"official", "", false, true, "Official"}));
  EXPECT_EQ(listed[1].label, "");
  // One entry without `enabled`: the file is set aside and the list is the official source.
  write(R"([{"id":"u1","url":"https://a.example/c.json","official":false}])");
  EXPECT_EQ(list_sources().size(), 1U);
  EXPECT_TRUE(fs::exists(store::skin_presets_dir() / "sources.json.bad"));
}

TEST_F(SkinSourcesTest, AddRemoveAndSwitchFollowTheirRules) {
  const auto resolve = public_address();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(add_source("https://c" + std::to_string(i) + ".example/catalog.json", std::nullopt,
                           resolve));
  EXPECT_EQ(add_source("https://c9.example/catalog.json", std::nullopt, resolve).error(),
            "preset_limit: max 5 user sources");
  const auto sources = list_sources();
  ASSERT_TRUE(remove_source(sources[1].id));
  EXPECT_EQ(add_source("https://c2.example/catalog.json", std::nullopt, resolve).error(),
            "invalid_pack: source exists");
  auto labelled =
      add_source("https://c2.example/catalog.json/", "  " + std::string(100, 'l') + " ", resolve);
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->label, std::string(80, 'l'));
  EXPECT_EQ(remove_source("official").error(), "invalid_pack: official source cannot be removed");
  EXPECT_EQ(set_source_enabled("nope", false).error(), "not_found: source");
  ASSERT_TRUE(set_source_enabled("official", false));
  EXPECT_FALSE(list_sources()[0].enabled);
  EXPECT_TRUE(
      add_source("http://c7.example/", std::nullopt, resolve).error().starts_with("url_blocked: "));
}

}  // namespace
}  // namespace vorrel::skin_catalog
