// Keyword search over the memory files: limits, ranking, snippets and their masking.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent_options/memory_search.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agent_memory {
namespace {

namespace fs = std::filesystem;
using commands::Json;

struct MemorySearchTest : testing::StandinTest {
  void SetUp() override {
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
    // The place where the independent mode set above keeps its memory files; with another mode the
    // search might look elsewhere.
    root = standin.data_root() / "agent-home" / "memory";
  }
  void put(const fs::path& rel, const std::string& text) {
    const auto p = root / rel;
    fs::create_directories(p.parent_path());
    // Binary mode and a std::string keep NUL bytes, which the ranking test needs.
    std::ofstream(p, std::ios::binary) << text;
  }
  Json search(const std::string& q, std::optional<std::uint64_t> limit = std::nullopt) {
    return core::records::to_json<Json>(search_memory(q, std::nullopt, limit, "independent"));
  }
  fs::path root;
};

TEST_F(MemorySearchTest, LimitsAreKeptWithinOneToFifty) {
  // Sixty matching files, ten more than the highest limit, so every case below has to leave some
  // out.
  for (int i = 0; i < 60; ++i) put("w/note" + std::to_string(100 + i) + ".md", "needle");
  // No limit means 50, 0 is raised to 1, 500 is cut to 50 and 7 stays.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 50}, {0, 1}, {500, 50}, {7, 7}};
  for (const auto& [given, used] : cases) {
    const auto r = search("needle", given);
    EXPECT_EQ(r["limit"], used);
    EXPECT_EQ(r["hits"].size(), used);
    EXPECT_EQ(r["truncated"], true);
  }
  // Removes note150 to note159. Exactly 50 matches remain, and a result that just fills the limit
  // is not truncated.
  for (int i = 50; i < 60; ++i) fs::remove(root / "w" / ("note" + std::to_string(100 + i) + ".md"));
  EXPECT_EQ(search("needle")["truncated"], false);
  const auto blank = search("   ");
  EXPECT_EQ(blank["hits"], Json::array());
  EXPECT_EQ(blank["query"], "");
  EXPECT_EQ(blank["memoryRootExists"], true);
}

TEST_F(MemorySearchTest, ContentMatchesRankFirstAndNamesMatchWithoutCase) {
  put("a/README.md", "nothing here");
  put("z/guide.md", "see readme first");
  // The length is given because a plain literal would end at the NUL byte. This file and the
  // .sqlite one both contain the word but must not appear among the hits.
  put("b/zero.md", std::string("readme\0bytes", 12));
  put("b/index.sqlite", "readme");
  const auto r = search("ReadMe");
  ASSERT_EQ(r["hits"].size(), 2u) << r.dump(2);
  // By path a/README.md would come first, so this order shows that a match in the text outranks
  // one in the name.
  EXPECT_EQ(r["hits"][0]["relativePath"], "z/guide.md");
  EXPECT_EQ(r["hits"][0]["contentMatch"], true);
  EXPECT_EQ(r["hits"][0]["snippet"], "see readme first");
  EXPECT_EQ(r["hits"][1]["relativePath"], "a/README.md");
  EXPECT_EQ(r["hits"][1]["contentMatch"], false);
  EXPECT_EQ(r["hits"][1]["snippet"], "");
  EXPECT_EQ(r["searchKind"], "keyword");
  put("c/accent.md", "caf\xC3\xA9");
  // The file holds a lower-case accented letter and the query its upper-case form.
  EXPECT_EQ(search("\xC3\x89")["hits"].size(), 0u) << "no case folding beyond ASCII";
}

TEST_F(MemorySearchTest, SnippetsCutAroundTheMatchCollapseSpaceAndMask) {
  const std::string before(60, 'b'), after(80, 'a');
  // The match is one byte at offset 60. Of the 60 letters before it 48 stay, of the 80 after it
  // 64, and an ellipsis marks each cut.
  EXPECT_EQ(make_snippet(before + "Q" + after, 60, 1),
            "\xE2\x80\xA6" + std::string(48, 'b') + "Q" + std::string(64, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(make_snippet("one\ntwo\n  three", 4, 3), "one two three");
  put("w/secret.md", "intro line\npassword=hunter2 and more\n");
  const auto r = search("hunter2");
  ASSERT_EQ(r["hits"].size(), 1u);
  // The search finds the word in the raw text, but the snippet hides it. Masking takes the rest of
  // that line too, so "and more" is gone.
  EXPECT_EQ(r["hits"][0]["snippet"], "intro line password= [REDACTED]");
}

TEST_F(MemorySearchTest, AConfiguredEmbeddingModelIsReportedButTheSearchStaysKeyword) {
  put("w/a.md", "needle");
  fs::create_directories(root.parent_path());
  // The config file lies beside the memory folder, not inside it.
  std::ofstream(root.parent_path() / "config.toml") << "[memory.embedding]\nmodel = \"e5\"\n";
  const auto r = search("needle");
  EXPECT_EQ(r["searchKind"], "hybrid_unavailable");
  EXPECT_EQ(r["hits"].size(), 1u);
}

}  // namespace
}  // namespace vorrel::agent_memory
