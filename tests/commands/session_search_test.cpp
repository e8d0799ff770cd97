// Searching the sessions' journals: which sessions are hits, how they are counted and ordered,
// the limits, and the snippets around the first match.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "files/session_search.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"

namespace vorrel::commands::session_search_tests {
namespace {

using session_content_search::lower_full;
using session_content_search::snippet_around;
using store::ChatMessageStored;

// Checks sessions_search through journals written to disk, and its two text helpers, lower_full
// and snippet_around, directly. A fixture test writes the session index first, then a journal per
// session, and compares the ids, counts and snippets that come back. Messages built here all carry
// the id "m", so a test that adds to an existing journal has to set another id. One test instead
// puts its newest message in through the journal book, to show that the search also sees what the
// file does not hold yet.
ChatMessageStored said(std::string role, std::string content) {
  ChatMessageStored m;
  m.id = "m";
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

class SessionSearchTest : public testing::CommandTest {
 protected:
  // Writes the file directly, past the journal book, so the search meets these messages only on
  // disk.
  void journal(const std::string& id, const std::vector<ChatMessageStored>& messages) {
    write_file(root() / "sessions" / id / "messages.json",
               store::messages_to_compact_json(messages));
  }
  // A session `id` updated `hours` after the fixture's base time.
  store::SessionMeta at(std::string id, int hours) {
    // Negative hours give a session older than the base time, which the ordering test uses.
    auto s = session_row(std::move(id), "p");
    s.updated_at += std::chrono::hours(hours);
    return s;
  }
  // Keeps the order of the answer, so comparing against a list checks the ranking as well as the
  // membership.
  std::vector<std::string> hit_ids(Json args) {
    std::vector<std::string> out;
    for (const auto& h : ok("sessions_search", std::move(args))) out.push_back(h["id"]);
    return out;
  }
};

// The snippet's own text for a match of `query` found in `content`.
std::string snippet_for(const std::string& content, const std::string& query) {
  // The offset comes from the lowered text but is applied to the original, which works only while
  // lowering keeps byte lengths, as it does for the ASCII cases here. The query must occur in the
  // content, or the offset would be npos.
  const auto at = lower_full(content).find(lower_full(query));
  return snippet_around(content, at, at + query.size());
}

TEST(SessionSearchSnippet, KeepsFortyEightCharactersBeforeAndAtMostSixtyFourAfter) {
  // The lengths sit on the limits. 48 letters before the match fit whole; of 49 the first is
  // dropped and "…" takes its place. After the match, the space and 63 letters make up the 64
  // characters kept. The last case shows runs of whitespace becoming one space and trailing
  // whitespace vanishing.
  const std::string b48(48, 'b'), b49(49, 'b'), a500(500, 'a');
  struct Case {
    std::string content, query, want;
  } cases[] = {
      {"needle at the start", "needle", "needle at the start"},
      {b48 + "needle", "needle", b48 + "needle"},
      {b49 + "needle", "needle", "…" + b48 + "needle"},
      {"x needle " + a500, "needle", "x needle " + std::string(63, 'a') + "…"},
      {"line\n\n\tneedle\t\nnext  ", "NEEDLE", "line needle next"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippet_for(c.content, c.query), c.want) << c.content.substr(0, 60);
  }
  // Never more than 120 characters, cut with "…".
  const std::string long_match(130, 'n');
  // 119 letters and the "…" make 120 characters; the limit counts characters, as "…" alone takes
  // three bytes in UTF-8.
  const std::string got = snippet_around(long_match, 0, long_match.size());
  EXPECT_EQ(got, std::string(119, 'n') + "…");
}

TEST(SessionSearchLowerCase, FoldsCapitalsUmlautsAndTheFinalSigma) {
  EXPECT_EQ(lower_full("ERROR Error"), "error error");
  EXPECT_EQ(lower_full("ÄPFEL"), "äpfel");
  // A capital sigma lowers to ς at the end of a word and to σ elsewhere, so letters cannot be
  // mapped one at a time without looking at their neighbours.
  EXPECT_EQ(lower_full("ΟΔΟΣ ΣΑ"), "οδος σα");
  // The result is longer than the input, two bytes becoming three, so offsets in lowered text need
  // not fit the original.
  EXPECT_EQ(lower_full("İ"), "i\u0307");
}

TEST_F(SessionSearchTest, FindsUserAndAssistantTextOnlyAndCountsMessagesOnce) {
  // At 9 hours this is the newest session and would rank high if archived sessions were not left
  // out. The pinned one is the oldest, yet has to come first.
  auto archived = at("archived", 9);
  archived.archived = true;
  auto pinned = at("pinned", -5);
  pinned.pinned = true;
  auto titled = at("titled", 1);
  titled.title = "error in title";
  write_sessions({at("three", 3), at("once", 2), titled, archived, pinned});
  // Five occurrences in three messages: the count is 3 because a message counts once however often
  // it matches.
  journal("three",
          {said("user", "error error error"), said("assistant", "Error"), said("user", "ERROR!")});
  // The tool and system messages match too but must not count, which leaves 1.
  journal("once", {said("user", "an error here"), said("tool", "error"), said("system", "error")});
  journal("titled", {said("user", "nothing")});
  journal("archived", {said("user", "error")});
  journal("pinned", {said("assistant", "some Error")});

  // Blanks around the query are trimmed and its case ignored, so this searches for "error".
  const Json hits = ok("sessions_search", {{"query", "  ERROR "}});
  std::vector<std::string> ids;
  for (const auto& h : hits) {
    ids.push_back(h["id"]);
    EXPECT_EQ(h["archived"], false);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"pinned", "three", "once"}));
  EXPECT_EQ(hits[1]["matchCount"], 3);
  EXPECT_EQ(hits[2]["matchCount"], 1);
  EXPECT_EQ(hits[2]["snippet"], "an error here");
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so the comparison also pins the order in which the
  // fields are written.
  for (const auto& [k, _] : hits[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "projectId", "snippet", "matchCount",
                                            "updatedAt", "archived"}));
  // A blank query is a success with no hits, neither an error nor a list of all sessions.
  EXPECT_EQ(ok("sessions_search", {{"query", "   "}}), Json::array());
}

TEST_F(SessionSearchTest, TheNewestTurnIsFoundBeforeItReachesTheJournalFile) {
  write_sessions({at("chat", 1)});
  journal("chat", {said("user", "an older question")});
  auto newest = said("assistant", "the newest answer holds a needle");
  // With an id of its own the message is added beside the older one, which the last search still
  // has to find.
  newest.id = "m-new";
  ASSERT_TRUE(store::journal_book::upsert("chat", newest, store::Durability::Coalesced));
  const Json hits = ok("sessions_search", {{"query", "needle"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], "chat");
  EXPECT_EQ(hits[0]["matchCount"], 1);
  EXPECT_EQ(ok("sessions_search", {{"query", "older"}}).size(), 1u);
  store::journal_book::close_all();
}

TEST_F(SessionSearchTest, LimitsBoundTheHitsAndTheIndexEntriesExamined) {
  std::vector<store::SessionMeta> rows;
  // s0 is the newest at 500 hours and s200 the oldest at 300, so the number plus one is the
  // position, newest first.
  for (int i = 0; i < 201; ++i) rows.push_back(at("s" + std::to_string(i), 500 - i));
  write_file(store::sessions_index_path(), store::sessions_to_pretty_json(rows));
  // Together with the loop below, s0 to s60 match, plus s199 and s200: more than the 50 hits the
  // largest limit allows.
  for (int i : {0, 1, 2, 60, 199, 200}) journal("s" + std::to_string(i), {said("user", "hit")});
  for (int i = 3; i < 60; ++i) journal("s" + std::to_string(i), {said("user", "hit")});
  // A limit of 0 is raised to 1, null means 20, 1000 is cut to 50, and 7 is taken as it is.
  struct Case {
    Json limit;
    std::size_t hits;
  } cases[] = {{0, 1}, {nullptr, 20}, {1000, 50}, {7, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(hit_ids({{"query", "hit"}, {"limit", c.limit}}).size(), c.hits) << c.limit;
  }
  // Only s199 of the last two is examined: s200 stands at position 201.
  for (int i = 0; i < 199; ++i)
    std::filesystem::remove_all(root() / "sessions" / ("s" + std::to_string(i)));
  EXPECT_EQ(hit_ids({{"query", "hit"}}), (std::vector<std::string>{"s199"}));
  // A negative limit is refused, unlike 0, which is adjusted.
  EXPECT_FALSE(call("sessions_search", {{"query", "hit"}, {"limit", -1}}));
}

TEST_F(SessionSearchTest, JournalsThatAreTooLargeOrDamagedGiveNoHit) {
  write_sessions({at("big", 3), at("broken", 2), at("fine", 1)});
  auto big = said("user", "hit ");
  // Measures the journal with its JSON around the text. Each padding 'x' adds exactly one byte,
  // which brings the file to 2097153 bytes, one more than 2 MiB.
  const std::string bytes_without_padding = store::messages_to_compact_json({big});
  big.content += std::string(2097153 - bytes_without_padding.size(), 'x');
  journal("big", {big});
  ASSERT_EQ(std::filesystem::file_size(root() / "sessions" / "big" / "messages.json"), 2097153u);
  // The search term stands in the broken text, so a search over raw bytes would wrongly report
  // this session.
  write_file(root() / "sessions" / "broken" / "messages.json", "[{\"hit\": ");
  journal("fine", {said("user", "hit")});
  EXPECT_EQ(hit_ids({{"query", "hit"}}), (std::vector<std::string>{"fine"}));
  // Searching writes nothing: the damaged journal is still there as it was.
  EXPECT_EQ(read_file(root() / "sessions" / "broken" / "messages.json"), "[{\"hit\": ");
}

}  // namespace
}  // namespace vorrel::commands::session_search_tests
