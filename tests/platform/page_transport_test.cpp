// The headless page's transport comes from the embedded front end: a build folder without it
// fails the build, a table without it stops the shell at start, and the shell's script holds
// the embedded file itself.
#include "platform/headless/page_transport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/process.hpp"
#include "support/standin_env.hpp"

namespace vorrel::page_transport_test {
namespace {

namespace fs = std::filesystem;
using platform::headless_shell::kPageTransportAsset;
using platform::headless_shell::page_transport_script;

TEST(PageTransport, TheShellsScriptIsTheEmbeddedFileAndAMissingOneIsAnError) {
  const app_context::EmbeddedAssets none{nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
  const app_context::AssetTable empty(none);
  auto missing = page_transport_script(empty);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(std::string(kPageTransportAsset)), std::string::npos)
      << missing.error();

  const app_context::AssetTable embedded(app_context::generated::embedded_assets());
  const auto file = embedded.read_asset(kPageTransportAsset);
  ASSERT_TRUE(file) << "the build embeds the page transport";
  auto script = page_transport_script(embedded);
  ASSERT_TRUE(script) << script.error();
  EXPECT_TRUE(script->starts_with(*file));
  EXPECT_TRUE(script->ends_with("var post=vorrelTransport.start(dispatch,bytes).post;")) << *script;
  EXPECT_NE(file->find("/__vorrel/ws"), std::string::npos) << "the built transport, not a stub";
}

TEST(PageTransport, EmbeddingABuildFolderWithoutItFailsTheBuild) {
  const auto tool = fs::path(VORREL_APP_BIN).parent_path() / "asset_table_gen";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  const auto dir = testing::make_temp_dir("vorrel-assets-");
  const auto dist = dir / "dist";
  fs::create_directories(dist);
  std::ofstream(dist / "index.html") << "<!doctype html><title>x</title>";
  auto embed = [&](const fs::path& from) {
    auto out = core::process::run({.program = tool.string(),
                                   .args = {from.string(), (dir / "out").string(), "--require",
                                            std::string(kPageTransportAsset)}});
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::process::Output{};
  };

  auto without = embed(dist);
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.err.find("has no /__vorrel/transport.js"), std::string::npos) << without.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "assets_table.cpp")) << "no table from a broken build";

  fs::create_directories(dist / "__vorrel");
  std::ofstream(dist / "__vorrel" / "transport.js") << "var vorrelTransport={};";
  auto with = embed(dist);
  EXPECT_TRUE(with.success()) << with.err;
  std::ifstream table(dir / "out" / "assets_table.cpp");
  const std::string text{std::istreambuf_iterator<char>(table), {}};
  EXPECT_NE(text.find("\"/__vorrel/transport.js\""), std::string::npos);

  // No build folder at all is a host built without its front end: an empty table, as before.
  EXPECT_TRUE(embed(dir / "absent").success());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorrel::page_transport_test
