// The agent CLI's own sessions over a fixture agent home: listing, import, deletion and search
// (the agent stand-in gives the CLI's answers).
#include <signal.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "session_api/cli_sessions/import.hpp"
#include "session_api/cli_sessions/listing.hpp"
#include "session_api/cli_sessions/search.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::cli_sessions {
namespace {

namespace fs = std::filesystem;

// The first eight characters differ from id to id, because a session without a title is shown as
// "CLI " and those eight.
constexpr const char* kId1 = "11111111-aaaa-4bbb-8ccc-000000000001";
constexpr const char* kId2 = "22222222-aaaa-4bbb-8ccc-000000000002";
constexpr const char* kId3 = "33333333-aaaa-4bbb-8ccc-000000000003";
constexpr const char* kId4 = "44444444-aaaa-4bbb-8ccc-000000000004";
constexpr const char* kMode = "shared";

class CliSessions : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    // The tests work on a copy, since deletion and new folders would otherwise change the fixture
    // in the source tree.
    fs::copy(vorrel::testing::source_dir() / "tests/fixtures/agent_home_sessions", standin.home(),
             fs::copy_options::recursive);
  }
  fs::path root() const { return standin.home() / ".vorrel" / "sessions"; }
  // A session lies two levels below the root: first the working folder in percent-encoding, here
  // /home/dev/my app, then the session id.
  fs::path app_dir(const char* id) const { return root() / "%2Fhome%2Fdev%2Fmy%20app" / id; }
  // Keyed by id for easy lookup, which loses the order of the listing. Tests of the order must
  // read the list itself.
  std::map<std::string, CliSessionListItem> listed() {
    std::map<std::string, CliSessionListItem> by_id;
    auto rows = list_cli_sessions(kMode);
    EXPECT_TRUE(rows);
    for (auto& r : rows.value()) by_id[r.agent_session_id] = r;
    return by_id;
  }
  std::string standin_cli() const { return (vorrel::testing::standins_dir() / "vorrel").string(); }
};

TEST_F(CliSessions, ListingDerivesTitlesTimesAndLinks) {
  auto rows = listed();
  ASSERT_EQ(rows.size(), 4u) << "the dot folder is skipped";
  struct Case {
    const char* id;
    std::string title, cwd;
    std::uint32_t count;
    std::optional<std::string> updated;  // nothing: the current time
  } cases[] = {
      {kId1, "Fix the parser", "/home/dev/my app", 3, "2026-03-02T10:00:00+00:00"},
      {kId2, "CLI 22222222", "/home/dev/my app", 0, std::nullopt},
      {kId3, "CLI 33333333", "/tmp/other", 2, "2026-02-01T00:00:00+00:00"},
      {kId4, "CLI 44444444", "/tmp/other", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // An id missing from the listing would add an empty row here, and the title check would then
    // fail.
    const auto& r = rows[c.id];
    EXPECT_EQ(r.title, c.title) << c.id;
    EXPECT_EQ(r.cwd, c.cwd) << c.id;
    EXPECT_EQ(r.num_messages, c.count) << c.id;
    if (c.updated) {
      EXPECT_EQ(r.updated_at, *c.updated);
    } else {
      // Without a recorded time the current one is used, so only its UTC ending can be checked.
      EXPECT_TRUE(r.updated_at.ends_with("+00:00")) << r.updated_at;
    }
    EXPECT_FALSE(r.already_linked);
    EXPECT_EQ(r.source_home, (standin.home() / ".vorrel").string());
  }
  auto ordered = *list_cli_sessions(kMode);
  // The listing runs from newest to oldest. The two sessions without a time count as now and take
  // places 0 and 1 in an order not checked here; March then comes before February.
  EXPECT_EQ(ordered[2].agent_session_id, kId1);
  EXPECT_EQ(ordered[3].agent_session_id, kId3);

  auto app = store::create_session(std::nullopt, "x", false);
  ASSERT_TRUE(link_agent_session(app->id, kId3, std::chrono::system_clock::now()));
  // Listed again, because the link is looked up when the listing is made and the earlier rows do
  // not change.
  EXPECT_TRUE(listed()[kId3].already_linked);
  EXPECT_EQ(listed()[kId3].app_session_id, app->id);
  // A session without a link leaves the field out of its JSON altogether.
  EXPECT_EQ(core::json::compact(to_json(listed()[kId1])).find("appSessionId"), std::string::npos);
}

TEST_F(CliSessions, TheNewestSessionOfAFolderIsFoundByItsKey) {
  // kId2 wins over kId1 because it has no recorded time and counts as now. Letter case, a slash at
  // the end and backslashes make no difference to the key.
  struct Case {
    const char* cwd;
    std::optional<std::string> id;
  } cases[] = {
      {"/home/dev/my app", kId2}, {"/HOME/dev/my app/", kId2}, {"\\tmp\\other", kId4},
      {"/nowhere", std::nullopt}, {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_latest_for_cwd(c.cwd, kMode);
    ASSERT_TRUE(found) << c.cwd;
    // Finding nothing is a success with an empty result, not an error, so the two are checked
    // apart.
    EXPECT_EQ(*found ? std::optional<std::string>((*found)->agent_session_id) : std::nullopt, c.id)
        << c.cwd;
  }
}

TEST_F(CliSessions, ImportKeepsUserAndAssistantLinesOneMillisecondApart) {
  // The blanks around the id are trimmed before the lookup, and the row holds the bare id.
  auto row = import_cli_session(std::string("  ") + kId1 + " ", std::nullopt, std::nullopt, kMode);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->agent_session_id, kId1);
  EXPECT_EQ(row->title, "Fix the parser");
  auto messages = store::load_messages(row->id);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, "please fix the tokenizer");
  EXPECT_EQ(messages[1].content, "Done: the tokenizer is fixed.");
  EXPECT_EQ(messages[2].content, "thanks");
  // Message i is stamped i milliseconds after the first, so sorting by time keeps the order of the
  // transcript.
  for (std::size_t i = 1; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].created_at - messages[0].created_at, std::chrono::milliseconds(i));

  // The existing link settles the answer: the folder given here is no session folder, yet it is
  // not refused.
  auto again = import_cli_session(kId1, "/anything", std::nullopt, kMode);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, row->id) << "an imported session is returned, not imported twice";
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
}

TEST_F(CliSessions, ImportRefusalsCreateNothing) {
  // The copy holds a real transcript under a matching id, so its place outside the sessions root
  // is the one thing left to refuse.
  auto outside = standin.root() / "elsewhere" / kId3;
  fs::create_directories(outside);
  fs::copy(root() / "%2Ftmp%2Fother" / kId3 / "chat_history.jsonl", outside);
  struct Case {
    std::string id;
    std::optional<std::string> dir;
    std::string error;
  } cases[] = {
      {"  ", std::nullopt, "empty agent_session_id"},
      {"../x", std::nullopt, "invalid agent_session_id"},
      {"nope", std::nullopt, "CLI session dir not found for nope"},
      {kId2, std::nullopt, "no user/assistant messages in chat_history.jsonl"},
      {kId3, outside.string(), std::string(kPathNotAllowed)},
  };
  for (const auto& c : cases) {
    auto r = import_cli_session(c.id, c.dir, std::nullopt, kMode);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  // This includes kId2, whose folder was found and read: the refusal leaves no empty app session
  // behind.
  EXPECT_TRUE(store::load_sessions_index().empty());
}

TEST_F(CliSessions, BulkImportAttemptsTheNewestUnlinkedSessionsUpToItsLimit) {
  // A limit of 0 is a valid request that imports nothing.
  EXPECT_TRUE(import_all_cli_sessions(0, kMode)->empty());
  auto first = import_all_cli_sessions(std::nullopt, kMode);
  ASSERT_TRUE(first);
  std::vector<std::string> linked;
  for (const auto& row : *first) linked.push_back(row.agent_session_id.value_or(""));
  // The order is that of the listing, newest first. A session that cannot be imported does not
  // stop the ones after it.
  EXPECT_EQ(linked, (std::vector<std::string>{kId1, kId3}))
      << "the two sessions without usable transcripts are skipped";
  // Only kId2 and kId4 are still unlinked, and neither has messages to import. The failed attempt
  // gives an empty list and not an error.
  auto again = import_all_cli_sessions(1, kMode);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << "linked sessions are skipped, the failing one is attempted";
  EXPECT_EQ(store::load_sessions_index().size(), 2u);
}

TEST_F(CliSessions, ConcurrentImportsOfOneSessionLinkItOnce) {
  // The size is fixed before the threads start, because they keep references to the elements. Each
  // writes to its own, so the strings need no lock.
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  for (auto& id : ids)
    threads.emplace_back([&id] {
      auto r = import_cli_session(kId3, std::nullopt, std::nullopt, kMode);
      if (r) id = r->id;
    });
  for (auto& t : threads) t.join();
  // Had all four imports failed, their empty ids would match as well; the index count below rules
  // that out.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), 4) << "every import answers one session";
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
}

TEST_F(CliSessions, DeletionIsConfinedToOneSessionFolder) {
  // The outside folder carries a valid session id and is reached through a link inside the root,
  // so neither the name nor the written path gives it away.
  fs::create_directories(standin.root() / "outside" / kId1);
  fs::create_directory_symlink(standin.root() / "outside",
                               root() / "%2Fhome%2Fdev%2Fmy%20app" / "link");
  // The right id, but one level too deep.
  fs::create_directories(app_dir(kId1) / "deeper" / kId1);
  // A second folder for kId4 makes a lookup by id alone ambiguous.
  fs::create_directories(root() / "%2Fsecond" / kId4);
  auto wd = root() / "%2Fhome%2Fdev%2Fmy%20app";
  // This path begins inside the root and climbs out of it through "..", so comparing the start of
  // the text would not be enough to refuse it.
  auto dotted_outside = wd / fs::relative(standin.root() / "outside" / kId1, wd);
  // The folder must be that of the given id, exactly two levels below the root: the root itself, a
  // working folder and another session's folder are refused. A blank folder counts as none given,
  // so kId4 is looked up by id and found twice.
  struct Case {
    std::string id;
    std::optional<std::string> dir;
    std::string error;
  } cases[] = {
      {kId1, root().string(), std::string(kPathNotAllowed)},
      {kId1, (root() / "%2Fhome%2Fdev%2Fmy%20app").string(), std::string(kPathNotAllowed)},
      {kId1, (app_dir(kId1) / "deeper" / kId1).string(), std::string(kPathNotAllowed)},
      {kId1, (root() / "%2Fhome%2Fdev%2Fmy%20app" / "link" / kId1).string(),
       std::string(kPathNotAllowed)},
      {kId1, app_dir(kId2).string(), std::string(kPathNotAllowed)},
      {kId1, dotted_outside.string(), std::string(kPathNotAllowed)},
      {kId4, "   ", "ambiguous CLI session dir for " + std::string(kId4) + "; pass dir from list"},
      {"a/b", std::nullopt, "invalid agent_session_id"},
  };
  for (const auto& c : cases) {
    auto r = delete_cli_session(c.id, c.dir, kMode);
    ASSERT_FALSE(r) << c.dir.value_or("-");
    EXPECT_EQ(r.error(), c.error) << c.dir.value_or("-");
  }
  // The refused calls must have removed nothing, inside the root or behind the link.
  EXPECT_TRUE(fs::exists(app_dir(kId1) / "summary.json"));
  EXPECT_TRUE(fs::exists(standin.root() / "outside" / kId1));
  // An id with a single folder needs no folder from the caller, and the session beside it stays.
  ASSERT_TRUE(delete_cli_session(kId2, std::nullopt, kMode));
  EXPECT_FALSE(fs::exists(app_dir(kId2)));
  EXPECT_TRUE(fs::exists(app_dir(kId1)));
}

TEST_F(CliSessions, SearchReadsTheCliJsonAndCompletesHitsFromTheListing) {
  // The id may come as "session_id" or "id". The first hit has a blank title, so its summary is
  // used; the last has a number for an id and is dropped.
  standin.write_config({{"vorrel",
                         {{"commands",
                           {{{"words", {"sessions", "search"}},
                             {"contains", {"--json"}},
                             {"stdoutJson",
                              {{"results",
                                {{{"session_id", kId1}, {"title", " "}, {"summary", "From CLI"}},
                                 {{"id", "99999999-0000-0000-0000-000000000000"}},
                                 {{"id", 5}}}}}}}}}}}});
  auto items = search_cli_sessions("-tokenizer", std::nullopt, kMode, standin_cli(), 5);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].title, "From CLI");
  // The CLI's answer gives no count, so the 3 comes from the listing. The second hit is not in the
  // listing and keeps an empty folder and a title made from its id.
  EXPECT_EQ((*items)[0].num_messages, 3u);
  EXPECT_EQ((*items)[0].source, "cli");
  EXPECT_EQ((*items)[1].title, "CLI 99999999");
  EXPECT_EQ((*items)[1].dir, "");
  auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  auto argv = starts[0]["argv"].get<std::vector<std::string>>();
  // Without a limit from the caller 40 is asked for. The "--" keeps a query that starts with a
  // dash from being read as an option.
  EXPECT_EQ(argv, (std::vector<std::string>{"sessions", "search", "-n", "40", "--json", "--",
                                            "-tokenizer"}));
}

TEST_F(CliSessions, SearchFallsBackToPlainTextThenToTheLocalFilter) {
  // The first rule plays a CLI that does not know --json, and the second gives the same search as
  // plain text.
  standin.write_config({{"vorrel",
                         {{"commands",
                           {{{"words", {"sessions", "search"}},
                             {"contains", {"--json"}},
                             {"stderr", "error: unexpected argument '--json'"},
                             {"exit", 2}},
                            {{"words", {"sessions", "search"}},
                             {"stdout",
                              {std::string(kId3) + " (saved) 2 days ago", "  Deploy work",
                               "  Deploy the Banana", "Total: 1"}}}}}}}});
  auto plain = search_cli_sessions("banana", 1000, kMode, standin_cli(), 5);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  // In the plain answer the brackets after the id hold the status, the first indented line is the
  // title and the next one the first prompt.
  EXPECT_EQ((*plain)[0].title, "Deploy work");
  EXPECT_EQ((*plain)[0].first_prompt, "Deploy the Banana");
  EXPECT_EQ((*plain)[0].status, "saved");
  ASSERT_FALSE(standin.events("start").empty());
  // The limit of 1000 is lowered to 100 before it reaches the CLI.
  EXPECT_EQ(standin.events("start")[0]["argv"][3], "100");

  standin.write_config(
      {{"vorrel",
        {{"commands", {{{"words", {"sessions", "search"}}, {"stderr", "boom"}, {"exit", 1}}}}}}});
  auto local = search_cli_sessions("BANANA", std::nullopt, kMode, standin_cli(), 5);
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  // The local filter ignores case, and finds the word in the session's first prompt.
  EXPECT_EQ((*local)[0].agent_session_id, kId3);
  EXPECT_EQ((*local)[0].source, "local");
  EXPECT_EQ((*local)[0].first_prompt, "Deploy the Banana service");
  // A blank query finds nothing, where a plain filter would match every session.
  EXPECT_TRUE(search_cli_sessions("   ", std::nullopt, kMode, standin_cli(), 5)->empty());
}

TEST_F(CliSessions, AHangingSearchIsKilledAndReapedAtItsLimit) {
  standin.write_config(
      {{"vorrel", {{"commands", {{{"words", {"sessions", "search"}}, {"hang", true}}}}}}});
  auto started = std::chrono::steady_clock::now();
  auto items = search_cli_sessions("parser", std::nullopt, kMode, standin_cli(), 1);
  // The limit is one second; the wider bound leaves room for a slow machine and still shows that
  // the search did not wait for the hanging CLI.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u) << "the local filter answers";
  for (const auto& start : standin.events("start")) {
    pid_t pid = start["pid"].get<pid_t>();
    // Signal 0 only tests for the process, and succeeds for a zombie too. Its failure therefore
    // shows that the child was reaped as well as killed.
    EXPECT_NE(::kill(pid, 0), 0) << "child " << pid << " is still there";
  }
}

TEST(CliSessionSearchParsing, JsonAndPlainShapes) {
  // No ids means the text is not a search answer at all, while an empty list is a valid answer
  // without hits.
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {"[]", std::vector<std::string>{}},
      {R"({"results":[]})", std::vector<std::string>{}},
      {R"({"sessions":"x","items":[{"id":"a"}]})", std::vector<std::string>{"a"}},
      {R"({"session_id":"solo"})", std::vector<std::string>{"solo"}},
      {R"({"other":1})", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hits = parse_search_json(c.text);
    // An unusable "sessions" value does not hide "items", and an object with an id of its own
    // counts as a single hit.
    ASSERT_EQ(hits.has_value(), c.ids.has_value()) << c.text;
    if (!hits) continue;
    std::vector<std::string> ids;
    for (const auto& h : *hits) ids.push_back(h.id);
    EXPECT_EQ(ids, *c.ids) << c.text;
  }
  std::string uuid = "0123abcd-0000-4000-8000-0000000000ff";
  // Lines before the first id are dropped, and "()" gives no status. The title has to be indented,
  // so "not a detail" is passed over; "more" is then taken without indentation. The same id after
  // the total adds no second hit.
  auto lines =
      parse_search_lines("warning: slow\n" + uuid + " ()\nnot a detail\n\t  first\nmore\n" +
                         "TOTAL: 1\n" + uuid + "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].title, "first");
  EXPECT_EQ(lines[0].first_prompt, "more");
  EXPECT_FALSE(lines[0].status);
  EXPECT_FALSE(lines[0].updated);
  // This has the 36 characters of an id, but in 37 bytes and with letters that are not
  // hexadecimal, so length alone does not make an id line.
  EXPECT_TRUE(parse_search_lines("0123abcd-0000-4000-8000-0000000000\xc3\xa9x").empty());
  // The wording differs from the "unexpected argument" used above, and letter case is ignored.
  EXPECT_TRUE(is_unsupported_flag_error("Error: Unknown OPTION --json"));
}

}  // namespace
}  // namespace vorrel::cli_sessions
