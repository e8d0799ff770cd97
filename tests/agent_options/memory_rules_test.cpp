/*
 * Checks how memory settings and permission rules are written to the agent's config.toml and read
 * back. Most tests put a config text in place, call the save or load function and compare the
 * whole file, so that lines of other tables are proved untouched. Refused input must leave the
 * file as it was, or absent if there was none. The fixture saves the independent session mode
 * first, and the paths used here rely on that. Float formatting is tested without the fixture, as
 * it needs no file.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent_options/memory_embed.hpp"
#include "agent_options/permission_rules.hpp"
#include "settings/file.hpp"
#include "store/store_fixture.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using agent_memory_embed::AgentMemoryEmbedPatch;
using commands::Json;

// Reads in binary, so carriage returns and a missing final line feed show up in the comparison. A
// file that can't be opened gives an empty string.
std::string rules_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

class MemoryAndRulesTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    // The base class has to set up its data root before the settings are loaded and saved.
    DataRootTest::SetUp();
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
  }
  fs::path config() const { return root() / "agent-home" / "config.toml"; }
  // Creates agent-home when needed and replaces the whole file, so no text of an earlier case
  // remains.
  void write_config(std::string_view text) const {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary) << text;
  }
};

TEST_F(MemoryAndRulesTest, MemoryEmbedChecksBeforeWriting) {
  // Values just outside the limits, each with its exact message. Dimensions run from 1 to 16384
  // and results from 1 to 100; lambda has separate messages for too low and too high. The row with
  // two bad fields shows that max_results is reported before min_score.
  const std::pair<AgentMemoryEmbedPatch, const char*> refused[] = {
      {{.embedding_dimensions = 0}, "embedding.dimensions out of range: 0 (expected 1\u201316384)"},
      {{.embedding_dimensions = 16385},
       "embedding.dimensions out of range: 16385 (expected 1\u201316384)"},
      {{.search_max_results = 101}, "search.max_results out of range: 101 (expected 1\u2013100)"},
      {{.search_max_results = 101, .search_min_score = -1},
       "search.max_results out of range: 101 (expected 1\u2013100)"},
      {{.mmr_lambda = 1.5}, "mmr.lambda must be \u2264 1.0 (got 1.5)"},
      {{.mmr_lambda = -0.1}, "mmr.lambda must be a finite number \u2265 0 (got -0.1)"},
      {{.dream_min_hours = std::numeric_limits<double>::infinity()},
       "dream.min_hours must be a finite number \u2265 0 (got inf)"},
  };
  for (const auto& [patch, error] : refused) {
    auto answer = agent_memory_embed::set_keys(patch);
    ASSERT_FALSE(answer) << error;
    EXPECT_EQ(answer.error(), error);
  }
  // None of the refused patches may have created the file, so validation has to finish before any
  // write.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(MemoryAndRulesTest, MemoryEmbedWritesAndReadsItsKeys) {
  // The model key is there twice on purpose, to show how many of the lines the clear flag removes.
  write_config("[memory.embedding]\nmodel = \"old\"\nmodel = \"second\"\n[ui]\nx = 1\n");
  // Sets a model and the clear flag together, and a provider of blanks, which writes no key. The
  // numbers 16384, 100 and 1.0 are the highest values allowed.
  auto answer = agent_memory_embed::set_keys({.embedding_model = "new",
                                              .clear_embedding_model = true,
                                              .embedding_dimensions = 16384,
                                              .embedding_provider = "  ",
                                              .search_max_results = 100,
                                              .search_min_score = 0.35,
                                              .mmr_lambda = 1.0,
                                              .dream_min_hours = 1e-7});
  ASSERT_TRUE(answer) << answer.error();
  // A new key joins the end of its existing table, ahead of [ui], while tables that don't exist
  // yet are appended after it. 1e-7 is written out in decimals.
  EXPECT_EQ(rules_file_text(config()),
            "[memory.embedding]\nmodel = \"second\"\ndimensions = 16384\n[ui]\nx = 1\n"
            "[memory.search]\nmin_score = 0.35\nmax_results = 100\n[memory.search.mmr]\n"
            "lambda = 1\n[memory.dream]\nmin_hours = 0.0000001\n")
      << "only the first model goes; the given one loses to the clear flag";
  // Once the first model line is gone, the second one is what a reader finds.
  EXPECT_EQ(core::records::to_json(*answer)["embeddingModel"], "second");
  EXPECT_EQ(core::records::to_json(*answer)["cliSearchMode"], "hybrid");
  EXPECT_EQ(core::records::to_json(*answer)["searchMaxResults"], 100);
  EXPECT_EQ(core::records::to_json(*answer)["dreamMinHours"], 1e-7);
  // The preview shows just the memory tables with a blank line between them; [ui] is left out.
  EXPECT_EQ(core::records::to_json(*answer)["redactedPreview"],
            "[memory.embedding]\nmodel = \"second\"\ndimensions = 16384\n\n[memory.search]\n"
            "min_score = 0.35\nmax_results = 100\n\n[memory.search.mmr]\nlambda = 1\n\n"
            "[memory.dream]\nmin_hours = 0.0000001\n");

  // The view is built from a given text, so no file is involved. A quoted "10" still reads as a
  // number, and 0.5 is read despite the comment behind it, but the switch with a comment behind it
  // reads as null.
  const auto view = core::records::to_json(agent_memory_embed::build_view(
      "p", "h", "independent",
      "[memory.search]\nmax_results = \"10\"\nmin_score = 0.5 # c\n[memory.embedding]\n"
      "dimensions = -1\nmodel = \"  \"\n[memory.watcher]\nenabled = true # c\n[memoryx]\n"
      "a = 1\n",
      true));
  EXPECT_EQ(view["searchMaxResults"], 10);
  EXPECT_EQ(view["searchMinScore"], 0.5);
  // A negative dimension is not reported as a number but as null.
  EXPECT_EQ(view["embeddingDimensions"], nullptr);
  EXPECT_EQ(view["watcherEnabled"], nullptr);
  // The blank model is shown as it stands in the text, yet it doesn't count as configured.
  EXPECT_EQ(view["embeddingModel"], "  ");
  EXPECT_EQ(view["embeddingConfigured"], false);
  // [memoryx] shares its first letters with the memory tables but isn't one, so a plain prefix
  // match would fail here.
  EXPECT_EQ(view["redactedPreview"].get<std::string>().find("memoryx"), std::string::npos);
}

TEST(MemoryEmbedFormatTest, FloatsAreWrittenPlain) {
  // No exponent may appear, neither for 1e-7 nor for 1e15. The double just below 3 comes out as
  // "3", so the text is rounded rather than exact to the last bit.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},     {30.0, "30"},        {2.9999999999999996, "3"},
      {0.35, "0.35"}, {1e-7, "0.0000001"}, {1e15, "1000000000000000"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(agent_memory_embed::format_float_value(value), text) << value;
}

TEST_F(MemoryAndRulesTest, PermissionRulesSaveAndReadBack) {
  struct Case {
    const char* what;
    // Null means that the case starts without a config file, which differs from an empty one.
    const char* before;
    permission_rules::PermissionRules rules;
    const char* after;
  };
  // Saving trims entries and drops blank and repeated ones, so the three in the first case become
  // one. The lists are written in the order deny, ask, allow, also when empty. The bracket inside
  // "b[1]" doesn't end the old list, and the allow key under [ui] is not touched. A file without a
  // final line feed stays without one, and carriage returns are dropped.
  const Case cases[] = {
      {"no file",
       nullptr,
       {.allow = {" Bash(ls) ", "", "Bash(ls)"}},
       "[permission]\ndeny = []\nask = []\nallow = [\n    \"Bash(ls)\",\n]\n"},
      {"other tables keep their lines",
       "[ui]\nx = 1\n\n\n",
       {},
       "[ui]\nx = 1\n\n[permission]\ndeny = []\nask = []\nallow = []\n"},
      {"a multi-line array goes whole, comments stay",
       "[permission]\n# mine\nallow = [\n  \"a\",\n  \"b[1]\",\n]\n\n[ui]\nallow = [\"kept\"]\n",
       {.deny = {"x"}},
       "[permission]\n# mine\n\ndeny = [\n    \"x\",\n]\nask = []\nallow = []\n[ui]\n"
       "allow = [\"kept\"]\n"},
      {"no final line feed",
       "[permission]\nallow = \"single\"",
       {.ask = {"q\"\\\nz"}},
       "[permission]\ndeny = []\nask = [\n    \"q\\\"\\\\\\nz\",\n]\nallow = []"},
      {"carriage returns",
       "[permission]\r\nask = []\r\n",
       {},
       "[permission]\ndeny = []\nask = []\nallow = []\n"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The error code overload keeps the first case, which has no file to remove, from throwing.
    fs::remove(config(), ec);
    if (c.before) write_config(c.before);
    auto saved = permission_rules::save_rules(c.rules);
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(rules_file_text(config()), c.after) << c.what;
    auto read = permission_rules::load_view();
    ASSERT_TRUE(read) << c.what;
    // Compares with the answer of the save rather than with the input, because the saved lists are
    // already trimmed and free of duplicates.
    EXPECT_EQ(read->allow, saved->allow) << c.what;
    EXPECT_EQ(read->deny, saved->deny) << c.what;
    EXPECT_EQ(read->ask, saved->ask) << c.what;
  }
}

// An old list that never closes leaves the file as it was: guessing its end would move the next
// table's keys, an API key among them, under [permission].
TEST_F(MemoryAndRulesTest, PermissionRulesRefuseToWriteWhenAListNeverCloses) {
  // The lists are left open before a table, before an array of tables and at the end of the file.
  // In the first text a later line does contain a closing bracket; a search running on to it would
  // swallow the header and the key in between.
  const char* const texts[] = {
      "[permission]\nallow = [\n  \"a\",\n[model_providers.p]\napi_key = \"sk-1\"\nx = [1]\n",
      "[permission]\ndeny = [\n  \"a\",\n[[hooks]]\ncommand = \"c\"\n",
      "[ui]\nx = 1\n[permission]\nask = [\"open\",\n",
  };
  for (const char* text : texts) {
    write_config(text);
    auto saved = permission_rules::save_rules({.allow = {"Bash(ls)"}});
    ASSERT_FALSE(saved) << text;
    EXPECT_NE(saved.error().find("no closing"), std::string::npos) << saved.error();
    // The refusal must come before anything is written, so the file is compared byte for byte.
    EXPECT_EQ(rules_file_text(config()), text);
  }
  // A closed list followed by another table: only the rule table changes.
  write_config("[permission]\nallow = [\n  \"a\",\n]\n[model_providers.p]\napi_key = \"sk-1\"\n");
  ASSERT_TRUE(permission_rules::save_rules({.allow = {"b"}}));
  EXPECT_EQ(rules_file_text(config()),
            "[permission]\ndeny = []\nask = []\nallow = [\n    \"b\",\n]\n[model_providers.p]\n"
            "api_key = \"sk-1\"\n");
}

TEST_F(MemoryAndRulesTest, PermissionRulesReading) {
  // When allow is given twice, the last one counts. A key above the header belongs to no table and
  // is no rule. Brackets inside quotes are plain text, so "p[0]" stays whole. A list that never
  // closes gives no rules at all, not even the entries before the break.
  const std::pair<const char*, Json> cases[] = {
      {"[permission]\nallow = ['a\\tb', \"c\"]\nallow = [\"last\"]\n", Json{"last"}},
      {"[permission] # note\nallow = [\"x\"]\n", Json::array()},
      {"allow = [\"top\"]\n[permission]\n", Json::array()},
      {"[permission]\nallow = [\n \"p[0]\",\n \"q\"\n]\n", Json{"p[0]", "q"}},
      {"[permission]\nallow = [\"open\"\n", Json::array()},
      // A list still open at the next header ends there: the other table's values are no rules.
      {"[permission]\nallow = [\n \"a\",\n[model_providers.p]\napi_key = [\"sk-k\"]\n",
       Json::array()},
  };
  for (const auto& [text, allow] : cases) {
    write_config(text);
    auto read = permission_rules::load_view();
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(Json(read->allow), allow) << text;
  }
  // Byte 0xFF is not valid UTF-8. Loading and saving both fail on it, and the file keeps its
  // bytes.
  write_config("[permission]\nallow = [\"\xff\"]\n");
  EXPECT_FALSE(permission_rules::load_view());
  EXPECT_FALSE(permission_rules::save_rules({}));
  EXPECT_EQ(rules_file_text(config()), "[permission]\nallow = [\"\xff\"]\n");
}

}  // namespace
}  // namespace vorrel
