// The streaming-messages probe against the agent stand-in: its version gate, the outcome of each
// kind of run and the kept part of a long output.
#include <fstream>

#include <gtest/gtest.h>

#include "core/temp_area.hpp"

#include "session_manager/cli/streaming_probe.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::streaming_messages_json {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class StreamingProbeTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    auto settings = store::load_settings();
    settings.manual_cli_path = (vorrel::testing::standins_dir() / "vorrel").string();
    ASSERT_TRUE(store::save_settings(settings));
    fs::create_directories(standin.root() / "tmp");
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
  }
  // The probe's own run of the agent CLI answers with these outputs.
  void probe_run_answers(Json rule) {
    rule["contains"] = {"streaming-messages-json"};
    standin.write_config({{"vorrel", {{"commands", Json::array({rule})}}}});
  }
  std::size_t probe_runs() {
    std::size_t n = 0;
    for (const auto& start : standin.events("start"))
      for (const auto& a : start["argv"])
        if (a == "streaming-messages-json") ++n;
    return n;
  }
};

TEST_F(StreamingProbeTest, TooOldCliIsRefusedWithoutARun) {
  // A bare version line does not name the agent: a chosen path answering so is passed over, the
  // stand-in found on the search path is judged by it.
  auto settings = store::load_settings();
  settings.manual_cli_path.reset();
  ASSERT_TRUE(store::save_settings(settings));
  standin.set_env("VORREL_STANDIN_VERSION", "0.2.116");
  const auto result = run_probe(false);
  EXPECT_EQ(result.reason, "cli_too_old");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.version_supported, false);
  EXPECT_EQ(result.min_version, "0.2.117");
  EXPECT_EQ(probe_runs(), 0u);
  EXPECT_EQ(to_json(result)["reason"], "cli_too_old");
}

TEST_F(StreamingProbeTest, OutcomesOfTheRun) {
  struct Case {
    Json rule;
    const char* reason;
    std::optional<bool> supported;
    std::uint32_t lines;
  };
  const Case cases[] = {
      {{{"stdout", {"{\"type\":\"a\"}", "", "{\"type\":\"b\"}"}}, {"exit", 1}}, "ok", true, 2},
      {{{"stdout", {"", "  "}}, {"exit", 0}}, "empty", true, 0},
      {{{"stdout", {""}}, {"exit", 2}}, "spawn_failed", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    probe_run_answers(c.rule);
    const auto result = run_probe(true);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.ok, std::string(c.reason) == "ok");
    EXPECT_EQ(result.version_supported, c.supported);
    EXPECT_EQ(result.line_count, c.lines);
    EXPECT_TRUE(result.include_partial);
    if (result.ok) {
      ASSERT_TRUE(result.output_path);
      const auto area = vorrel::core::temp_area::area();
      ASSERT_TRUE(area) << area.error();
      EXPECT_EQ(area->parent_path(), standin.root() / "tmp");
      EXPECT_EQ(fs::path(*result.output_path).parent_path(), *area / "vorrel-app-smj-probe");
      std::ifstream in(*result.output_path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *result.raw_ndjson);
    }
  }
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  const auto argv = starts.back()["argv"];
  EXPECT_EQ(argv.back(), "--include-partial-messages");
  EXPECT_EQ(argv[0], "-p");
  EXPECT_EQ(argv[1], "Reply with exactly: SMJ_PROBE_OK");
}

TEST(VersionGateTest, FirstTokenDecides) {
  EXPECT_EQ(version_too_old("0.2.116"), true);
  EXPECT_EQ(version_too_old("v0.2.116-beta (abc)"), true);
  EXPECT_EQ(version_too_old("0.2.117"), false);
  EXPECT_EQ(version_too_old("0.3.0"), false);
  EXPECT_EQ(version_too_old("1.0.0+build"), false);
  EXPECT_EQ(version_too_old("vorrel 0.2.116"), std::nullopt);
  EXPECT_EQ(version_too_old(""), std::nullopt);
}

TEST(KeptOutputTest, LongOutputIsCutOnACharacterBoundary) {
  auto [ascii, cut] = kept_output(std::string(600'000, 'a'));
  EXPECT_TRUE(cut);
  EXPECT_EQ(ascii.size(), kKeptOutputBytes);
  // "é" (two bytes) straddling the limit is left out whole.
  std::string text(kKeptOutputBytes - 1, 'a');
  text += "\xc3\xa9tail";
  auto [kept, cut2] = kept_output(text);
  EXPECT_TRUE(cut2);
  EXPECT_EQ(kept.size(), kKeptOutputBytes - 1);
  auto [small, cut3] = kept_output("short");
  EXPECT_FALSE(cut3);
  EXPECT_EQ(small, "short");
}

}  // namespace
}  // namespace vorrel::streaming_messages_json
