// The evidence store, its search through the CLI stand-in, the listing and the quote packs.
#include "diagnostics/evidence.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "commands/table.hpp"

#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agora_evidence {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An id needs at least 8 digits: 12345678 passes, 1234567 does not, alone or in a link. A letter
// straight after the digits refuses the link, while a further path such as /photo/1 is ignored.
// Host variants and STATUSES in capitals are accepted.
TEST(EvidenceIdentity, StatusIdsAndEvidenceIds) {
  const std::string digits = "1234567890123";
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"https://agora.social/someone/status/" + digits, digits},
      {"https://m.agora.net/someone/STATUSES/" + digits + "/photo/1", digits},
      {"https://agora.social/someone/status/1234567", std::nullopt},
      {"https://agora.social/someone/status/12345678a", std::nullopt},
      {"  12345678 ", "12345678"},
      {"1234567", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_id_from(c.text), c.id) << c.text;
  const auto id = evidence_id("status:" + digits);
  EXPECT_TRUE(std::regex_match(id, std::regex("ev-[0-9a-f]{12}"))) << id;
  // The closing brace inside the string must not end the object, and the text around it is
  // skipped.
  EXPECT_EQ(first_json_object("prose {\"a\":{\"b\":\"}\"}} more {\"c\":1}"),
            json({{"a", {{"b", "}"}}}}));
  // Only the first balanced object is tried. When it does not parse, the valid one after it is not
  // used instead.
  EXPECT_FALSE(first_json_object("{\"a\": nope} {\"items\":[]}"));
}

class Evidence : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    secrets::forget_cached_secrets();
    // Search asks for a sign-in before it runs the CLI; without this file the tests would get
    // auth_required.
    standin.write_file("home/.vorrel/auth.json", "{}");
  }
  void TearDown() override { secrets::forget_cached_secrets(); }
  // Any run whose first argument is -p prints this JSON. Calling it again changes the answer for
  // later searches.
  void answer(json out) {
    standin.write_config(
        {{"vorrel", {{"commands", json::array({{{"prefix", {"-p"}}, {"stdoutJson", out}}})}}}});
  }
  // The result is unwrapped without a check because failed searches also come back as a value,
  // with ok false and an error code.
  commands::Json search(const std::string& query,
                        std::optional<std::uint32_t> limit = std::nullopt) {
    return core::records::to_json(*evidence_search_command({query, limit, std::string("tag-1")}));
  }
  // Goes through the recorded starts from the newest back and returns the argument after -p, or an
  // empty string if no such run took place.
  std::string last_prompt() {
    auto starts = standin.events("start");
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      if ((*it)["argv"].size() > 1 && (*it)["argv"][0] == "-p") return (*it)["argv"][1];
    return "";
  }
};

TEST_F(Evidence, SearchStoresPostsVerbatimAndRefreshesThem) {
  const std::string hostile = "x'); DROP TABLE evidence;--";
  // Five items become three. The second is the first post again under another host spelling and a
  // query string, and the last has neither link nor text. The post on another host and the one
  // with only words are kept but not verified.
  answer({{"items",
           {{{"url", "https://agora.social/alice/status/11112222333"},
             {"text", "first"},
             {"username", "@@alice"},
             {"likes", 12.5},
             {"createdAt", "  "}},
            {{"url", "https://www.AGORA.social/alice/status/11112222333?s=1"}, {"text", "dup"}},
            {{"url", "https://elsewhere.example/bob/status/444455556666"},
             {"text", "other"},
             {"likes", -3}},
            {{"text", "only words"}},
            {{"likes", 4}}}}});
  auto out = search("  " + hostile + "  ");
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["query"], hostile);
  ASSERT_EQ(out["evidence"].size(), 3u);
  const auto& first = out["evidence"][0];
  EXPECT_TRUE(first["evidenceId"].get<std::string>().starts_with("ev-"));
  EXPECT_EQ(first["author"], "alice");
  // 12.5 is not a whole number, so the field is left out instead of rounded; the whole number -3
  // further down is kept. A creation time of blanks is stored as it came.
  EXPECT_FALSE(first.contains("likes"));
  EXPECT_EQ(first["createdAt"], "  ");
  EXPECT_EQ(first["verified"], true);
  EXPECT_EQ(out["evidence"][1]["verified"], false);
  EXPECT_EQ(out["evidence"][1]["likes"], -3);
  EXPECT_EQ(out["evidence"][2]["text"], "only words");
  EXPECT_EQ(out["newCount"], 3);
  EXPECT_EQ(out["unverifiedCount"], 2);
  // With no limit given the prompt asks for 10.
  EXPECT_NE(last_prompt().find("Collect up to 10 distinct"), std::string::npos);

  // The hostile query was bound, not spliced: the table is there and holds it verbatim.
  auto listed = *commands::detail::answer_json(
      evidence_list_command({json{{"queryContains", "DROP TABLE"}}}));
  // All three rows carry the query of their search, so the filter finds each of them.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["query"], hostile);
  EXPECT_EQ(listed[0]["sessionTag"], "tag-1");

  // The items may also sit under structuredOutput. This one has the status of the first post but
  // no text, so it must update the stored row.
  answer(
      {{"structuredOutput",
        {{"items", {{{"url", "https://agora.social/alice/status/11112222333"}, {"likes", 40}}}}}}});
  // A limit of 0 is raised to 1, as the prompt below shows.
  auto again = search("again", 0);
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["newCount"], 0);
  EXPECT_EQ(again["evidence"][0]["evidenceId"], first["evidenceId"]);
  EXPECT_NE(last_prompt().find("Collect up to 1 distinct"), std::string::npos);
  auto stored =
      *get_by_ids({"  " + first["evidenceId"].get<std::string>() + " ", "", "ev-000000000000"});
  // The first id is found despite its blanks; the empty and the unknown one are passed over
  // without an error.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].likes, 40);
  EXPECT_EQ(stored[0].text, "first");  // a refresh keeps the text
}

TEST_F(Evidence, SearchFailuresHaveTheirCodes) {
  auto blank = search("   ");
  // The exact text is compared, which fixes the order of the keys as well as their values.
  EXPECT_EQ(
      blank.dump(),
      (R"({"ok":false,"errorCode":"empty","message":"empty query","query":"","evidence":[],"newCount":0,"unverifiedCount":0})"));
  EXPECT_TRUE(last_prompt().empty());  // nothing ran
  answer({{"structuredOutput", {{"items", json::array()}}}});
  // Valid JSON with an empty list means no posts, a different answer from output that cannot be
  // parsed. The limit of 100 is lowered to 25.
  EXPECT_EQ(search("q", 100)["message"], "no posts found");
  EXPECT_NE(last_prompt().find("Collect up to 25 distinct"), std::string::npos);
  standin.write_config(
      {{"vorrel",
        {{"commands", json::array({{{"prefix", {"-p"}}, {"stdout", "{bad} {\"items\":[]}"}}})}}}});
  EXPECT_EQ(search("q")["message"], "could not parse evidence JSON");
  // Removed last, since the searches above need it to get past the sign-in check.
  fs::remove(standin.home() / ".vorrel" / "auth.json");
  EXPECT_EQ(search("q")["errorCode"], "auth_required");
}

TEST_F(Evidence, ListClampsItsLimitAndFilters) {
  auto db = open_db();
  ASSERT_TRUE(db) << db.error();
  std::vector<EvidenceItem> items;
  // One more than the largest page of 500. Odd numbers have the query abc, which makes 250 rows,
  // and the rising fetch time makes ev-500 the newest.
  for (int i = 0; i < 501; ++i)
    items.push_back({.evidence_id = "ev-" + std::to_string(i),
                     .author = i == 7 ? std::optional<std::string>("alice") : std::nullopt,
                     .query = i % 2 ? "abc" : "xyz",
                     .source = "agora_search",
                     .fetched_at_ms = i});
  ASSERT_EQ(store_items(db->get(), items).value(), 501u);
  // No filter gives 100 rows, and limits are held between 1 and 500. A query of blanks filters
  // nothing. A_C finds the 250 abc rows because case is ignored and the underscore matches any
  // character, as in SQL LIKE. Leading @ signs are taken off an author.
  struct Case {
    json filter;
    std::size_t rows;
  } cases[] = {{nullptr, 100},
               {{{"limit", 0}}, 1},
               {{{"limit", 1000}}, 500},
               {{{"author", "@@alice"}}, 1},
               {{{"queryContains", "   "}, {"limit", 1000}}, 500},
               {{{"queryContains", "A_C"}, {"limit", 1000}}, 250}};
  for (const auto& c : cases)
    EXPECT_EQ(evidence_list_command({c.filter})->size(), c.rows) << c.filter.dump();
  EXPECT_EQ(evidence_list_command({json{{"limit", 0}}})->at(0).evidence_id, "ev-500");  // newest
  // A limit of the wrong kind is refused, not clamped: negative, fractional, or a filter that is
  // no object.
  EXPECT_FALSE(decode_filter(json{{"limit", -1}}));
  EXPECT_FALSE(decode_filter(json{{"limit", 2.5}}));
  EXPECT_FALSE(decode_filter(json::array()));
}

TEST_F(Evidence, QuotePackIsWrittenAndCounted) {
  auto db = open_db();
  ASSERT_TRUE(db);
  // 161 characters, one over what a quote holds, so the final b must be missing from the pack. No
  // ellipsis marks the cut.
  const std::string long_text = std::string(160, 'a') + "b";
  ASSERT_TRUE(store_items(
      db->get(),
      {{.evidence_id = "ev-1",
        .url = "U",
        .author = "alice",
        .text = "hello",
        .source = "s",
        .verified = true,
        .fetched_at_ms = 1},
       {.evidence_id = "ev-2", .url = "V", .text = long_text, .source = "s", .fetched_at_ms = 2},
       {.evidence_id = "ev-3", .source = "s", .verified = true, .fetched_at_ms = 3}}));
  // Entries follow the order of the ids asked for, and an unknown id is left out without using up
  // a number. ev-3 is stored as verified but has no link, so it is still listed as unverified.
  auto pack = commands::detail::answer_json(
      quote_pack({"ev-1", "ev-2", "ev-3", "missing"}, std::string("  Demo ")));
  ASSERT_TRUE(pack) << pack.error();
  const auto md = (*pack)["markdown"].get<std::string>();
  EXPECT_TRUE(std::regex_match(md.substr(0, md.find('\n')),
                               std::regex("## Demo \u00b7 \\d{4}-\\d{2}-\\d{2}")));
  EXPECT_NE(md.find("\n\n1. @alice ([链接](U)) \u2014 \u300chello\u300d `ev-1`\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("2. @unknown ([链接·未验证](V)) \u2014 \u300c" + std::string(160, 'a') +
                    "\u300d `ev-2`\n"),
            std::string::npos);
  EXPECT_NE(md.find("3. @unknown (无链接·unverified) \u2014 \u300c\u300d `ev-3`\n"),
            std::string::npos);
  EXPECT_EQ((*pack)["count"], 3);
  const fs::path path = (*pack)["path"].get<std::string>();
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(pack-\d{8}-\d{6}\.md)")));
  std::ifstream in(path);
  // The file must hold exactly the markdown that was returned.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), md);
  EXPECT_EQ(quote_pack({"nope"}, std::nullopt).error(), "no evidence found for given ids");
  // An extra file in the pack folder that must not be counted.
  std::ofstream(packs_dir() / "notes.MD") << "x";
  auto s = core::records::to_json(*evidence_stats_command());
  // The fetch times of 1 to 3 ms lie at the start of 1970, so none of the three items is new
  // today. The single pack is the one written above; the request with an unknown id left none.
  EXPECT_EQ(s.dump(), R"({"total":3,"todayNew":0,"weekPacks":1})");
}

}  // namespace
}  // namespace vorrel::agora_evidence
