// The journal as the front end reads it and the rewind points: which messages are prompts, the
// one-line previews at their limits, and which session is meant.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "session_manager/records/session_journal.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "store/journal.hpp"

namespace vorrel::commands::session_journal_tests {
namespace {

using store::ChatMessageStored;

// Writes journals to disk and reads them back through the session commands as rewind points, whole
// lists, tails and pages. Rows come from message and are put in a session's messages.json by
// write_journal, which does not add the session to the index; tests that need it there call
// write_sessions as well. The answer can also depend on the manager, so some tests set a live
// session, streaming text or a reconciler before they ask. The previews are tested directly,
// without a command.
ChatMessageStored message(std::string id, std::string role, std::string content,
                          std::optional<std::string> marker = {}) {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.content = std::move(content);
  m.marker = std::move(marker);
  return m;
}

class SessionJournalTest : public testing::CommandTest {
 protected:
  // Uses the store's own serialiser, so the test journals follow the stored format if it changes.
  void write_journal(const std::string& id, const std::vector<ChatMessageStored>& messages) {
    write_file(root() / "sessions" / id / "messages.json",
               store::messages_to_compact_json(messages));
  }
};

TEST(PromptPreview, JoinsWhiteSpaceAndCutsAtEightyCharacters) {
  // Exactly 80 characters pass uncut. With one more, 79 are kept and the ellipsis becomes the
  // 80th. White space is trimmed before counting, so 80 characters with spaces around them are
  // still whole.
  const std::string eighty(80, 'x');
  std::string wide80;
  // This letter takes two bytes in UTF-8, so the string has 80 characters but 160 bytes. It shows
  // that the limit counts characters: the cut keeps 79 * 2 = 158 bytes and never splits a letter.
  for (int i = 0; i < 80; ++i) wide80 += "\u00e9";
  struct Case {
    std::string content, want;
  } cases[] = {
      {"  \n\t ", "…"},
      {"", "…"},
      {"one\n\ntwo   three\tfour ", "one two three four"},
      {"a\u00a0b\u2003c", "a b c"},
      {eighty, eighty},
      {eighty + "y", std::string(79, 'x') + "…"},
      {"  " + eighty + "  \n", eighty},
      {wide80 + "\u00e9", wide80.substr(0, 79 * 2) + "…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_manager::records::prompt_preview(c.content), c.want) << c.content;
}

TEST_F(SessionJournalTest, RewindPointsCountPromptsOnlyAndSkipInterjections) {
  write_sessions({session_row("s1")});
  // The index counts prompts, not rows. u2 is the fourth message but gets promptIndex 1, since the
  // reply and the interjection before it are skipped. Its marker "other" does not exclude it;
  // "interjection" does.
  write_journal("s1",
                {message("u1", "user", "first"), message("a1", "assistant", "reply"),
                 message("i1", "user", "push", "interjection"),
                 message("u2", "user", "  second \n prompt", "other"), message("t1", "tool", "x")});
  const Json got = ok("session_rewind_points", {{"sessionId", "s1"}});
  EXPECT_EQ(got, Json::parse(R"([{"promptIndex":0,"messageId":"u1","preview":"first"},
      {"promptIndex":1,"messageId":"u2","preview":"second prompt"}])"));
}

TEST_F(SessionJournalTest, RewindPointsChooseTheSessionAndReportMissingOnes) {
  // One session is in the index without a journal and the other has a journal without an index
  // row. Either is enough to be found: the first answers no points, the second one point, and
  // "missing", with neither, is an error.
  write_sessions({session_row("indexed")});
  write_journal("orphan", {message("u1", "user", "hi")});
  struct Case {
    // A blank or null id means the live session, and is an error when there is none. Held as Json
    // so that null can be sent.
    Json session_id;
    std::string live;  // empty: none
    std::string error;
    std::size_t points = 0;
  } cases[] = {
      {"indexed", "", "", 0},
      {"orphan", "", "", 1},
      {"missing", "", "session not found: missing", 0},
      {"   ", "", "no active session", 0},
      {nullptr, "", "no active session", 0},
      {"  ", "orphan", "", 1},
      {nullptr, "indexed", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session_id.dump() + " live " + c.live);
    // The live session is set or cleared for each case, so none depends on what the case before it
    // left.
    if (c.live.empty())
      manager->set_live(std::nullopt);
    else
      manager->set_live(session_manager::LiveSession{c.live, "chat", ""});
    auto got = call("session_rewind_points", {{"sessionId", c.session_id}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), c.points);
  }
}

TEST_F(SessionJournalTest, MessagesAnswerTheJournalWithItsOptionalKeysOnlyWhenSet) {
  auto with_extras = message("u1", "user", "see", "interjection");
  with_extras.attachments =
      std::vector<store::MessageAttachmentStored>{{"/a/b.png", "b.png", false}};
  with_extras.thought = "hmm";
  write_journal("s1", {message("a1", "assistant", "plain"), with_extras});
  const Json got = ok("session_messages", {{"id", "s1"}});
  ASSERT_EQ(got.size(), 2u);
  // The thought key is present as null when unset, whereas attachments and marker are left out
  // altogether.
  EXPECT_EQ(got[0]["thought"], nullptr);
  EXPECT_FALSE(got[0].contains("attachments"));
  EXPECT_FALSE(got[0].contains("marker"));
  std::vector<std::string> keys;
  for (const auto& [k, _] : got[1].items()) keys.push_back(k);
  // Compares the keys as a list, so their order in the answer is fixed as well as which of them
  // appear.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "content", "thought", "createdAt",
                                            "isError", "attachments", "marker"}));

  EXPECT_EQ(ok("session_messages", {{"id", "unknown"}, {"reconcile", true}}), Json::array());
  // Reading an unknown session must not create its folder, even when a reconcile was asked for.
  EXPECT_FALSE(std::filesystem::exists(root() / "sessions" / "unknown"));
  // A journal that cannot be parsed reads as an empty one; the command does not fail.
  write_file(root() / "sessions" / "broken" / "messages.json", "{not json");
  EXPECT_EQ(ok("session_messages", {{"id", "broken"}, {"reconcile", nullptr}}), Json::array());
  // An id with path steps is refused, so it cannot reach a folder outside its own.
  EXPECT_FALSE(call("session_messages", {{"id", "../s1"}}));
}

// Text in memory replaces a stored row only if the message ids match and both the content and the
// thought begin with what is stored. "Hello, world. More" continues "Hello, wor" and is used. In
// the second case the content continues too, but the empty thought does not start with "think", so
// the whole row stays as stored.
TEST_F(SessionJournalTest, AReplyStillStreamingIsAnsweredAsFarAsItHasCome) {
  // The journal holds the reply as its last checkpoint left it; the turn has streamed on since.
  auto reply = message("a1", "assistant", "Hello, wor");
  reply.thought = "think";
  write_sessions({session_row("s1")});
  write_journal("s1", {message("u1", "user", "hi"), reply});
  struct Case {
    std::string name, streaming, text, thought, want_content;
    Json want_thought;
  } cases[] = {
      {"the reply as far as it has come", "a1", "Hello, world. More", "think harder",
       "Hello, world. More", "think harder"},
      {"a thought that does not go on from the stored one leaves the row", "a1", "Hello, world", "",
       "Hello, wor", "think"},
      {"another message streaming leaves the row", "a2", "Other text", "", "Hello, wor", "think"},
      {"a text that does not go on from the stored one leaves it", "a1", "Goodbye", "",
       "Hello, wor", "think"},
      {"no turn streaming", "", "", "", "Hello, wor", "think"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = session_manager::SessionRecord::for_row(session_row("s1"));
    // An empty name in the table means no turn is streaming, so the id is left unset and not set
    // to an empty string.
    if (!c.streaming.empty()) record.streaming_message_id = c.streaming;
    manager->set_live_record(std::move(record));
    // The pending text belongs to the session's owner and not to its record, so it can be set only
    // once the record is live.
    manager->with_record("s1",
                         [&](session_manager::SessionRecord&, session_manager::SessionOwner& o) {
                           o.turn.pending_text = c.text;
                           o.turn.pending_thought = c.thought;
                         });
    const Json rows = ok("session_messages", {{"id", "s1"}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["content"], "hi");
    EXPECT_EQ(rows[1]["content"], c.want_content);
    EXPECT_EQ(rows[1]["thought"], c.want_thought);
    // The paged read must carry the streaming text too, or the two commands would show the same
    // reply differently.
    const Json page = ok("session_messages_page", {{"id", "s1"}});
    ASSERT_EQ(page["rows"].size(), 2u);
    EXPECT_EQ(page["rows"][1]["content"], c.want_content);
    (void)manager->set_live_record(std::nullopt);
  }
  // The store's copy is left as it was: only the answer carries the text in memory.
  EXPECT_EQ(store::load_messages("s1")[1].content, "Hello, wor");
}

TEST_F(SessionJournalTest, MessagesAnswerOnlyTheTailAskedFor) {
  write_journal("s1", {message("u1", "user", "a"), message("a1", "assistant", "b"),
                       message("u2", "user", "c"), message("a2", "assistant", "d")});
  struct Case {
    // When both limits are given, fromId applies first and last then cuts what remains: from a1
    // the rows are a1, u2, a2, and the last 2 of them are u2, a2. A last of 0 answers no rows, and
    // one larger than the journal answers them all.
    Json args;
    std::vector<std::string> ids;
  } cases[] = {
      {{{"id", "s1"}}, {"u1", "a1", "u2", "a2"}},
      {{{"id", "s1"}, {"fromId", nullptr}, {"last", nullptr}}, {"u1", "a1", "u2", "a2"}},
      {{{"id", "s1"}, {"fromId", "u2"}}, {"u2", "a2"}},
      {{{"id", "s1"}, {"fromId", "a2"}}, {"a2"}},
      {{{"id", "s1"}, {"fromId", "u1"}}, {"u1", "a1", "u2", "a2"}},
      // an id the journal does not hold (a rewind cut it): the whole journal, nothing lost
      {{{"id", "s1"}, {"fromId", "gone"}}, {"u1", "a1", "u2", "a2"}},
      {{{"id", "s1"}, {"fromId", ""}}, {"u1", "a1", "u2", "a2"}},
      {{{"id", "s1"}, {"last", 2}}, {"u2", "a2"}},
      {{{"id", "s1"}, {"last", 0}}, {}},
      {{{"id", "s1"}, {"last", 9}}, {"u1", "a1", "u2", "a2"}},
      {{{"id", "s1"}, {"fromId", "a1"}, {"last", 2}}, {"u2", "a2"}},
      {{{"id", "s1"}, {"fromId", "u2"}, {"last", 5}}, {"u2", "a2"}},
      {{{"id", "unknown"}, {"fromId", "u2"}}, {}},
  };
  for (const auto& c : cases) {
    const Json got = ok("session_messages", c.args);
    std::vector<std::string> ids;
    for (const auto& m : got) ids.push_back(m.at("id").get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.args.dump();
  }
  // A negative count is refused; it is not read as counting from the other end.
  EXPECT_FALSE(call("session_messages", {{"id", "s1"}, {"last", -1}}));
}

TEST_F(SessionJournalTest, MessagesPageAnswersTheRowsAtTheirPlacesWithTheTotal) {
  std::vector<ChatMessageStored> rows;
  // 620 rows are enough to exceed the cap of 500 on one page and to leave a short last page.
  for (int i = 0; i < 620; ++i)
    rows.push_back(message("m" + std::to_string(i), i % 2 ? "assistant" : "user", "row"));
  write_journal("s1", rows);
  const Json whole = ok("session_messages", {{"id", "s1"}});
  // The expected pages are cut from this answer by position, so the test must stop if it is
  // shorter.
  ASSERT_EQ(whole.size(), 620u);
  struct Case {
    const char* name;
    Json args;
    // Without a start the page ends at the last row: 620 - 30 = 590. A negative start counts from
    // the end, 620 - 25 = 595, and stops at 0. A known messageId overrides start and picks the
    // page of count rows that holds it: row 450 with the default 200 gives 400, and row 619 with
    // 50 gives 600 and the 20 rows left.
    std::size_t start, count;
  } cases[] = {
      {"first page", {{"id", "s1"}, {"start", 0}, {"count", 200}}, 0, 200},
      {"middle", {{"id", "s1"}, {"start", 300}, {"count", 50}}, 300, 50},
      {"last", {{"id", "s1"}, {"start", 600}, {"count", 200}}, 600, 20},
      {"past the end", {{"id", "s1"}, {"start", 9000}, {"count", 10}}, 620, 0},
      {"count 0", {{"id", "s1"}, {"start", 5}, {"count", 0}}, 5, 0},
      {"capped count", {{"id", "s1"}, {"start", 10}, {"count", 100000}}, 10, 500},
      {"no start: the last page", {{"id", "s1"}, {"count", 30}}, 590, 30},
      {"null start and count: the last 200",
       {{"id", "s1"}, {"start", nullptr}, {"count", nullptr}},
       420,
       200},
      {"negative start: from the end", {{"id", "s1"}, {"start", -25}, {"count", 10}}, 595, 10},
      {"before the start", {{"id", "s1"}, {"start", -5000}, {"count", 3}}, 0, 3},
      {"the page holding a message", {{"id", "s1"}, {"messageId", "m450"}}, 400, 200},
      {"a message's page over the start",
       {{"id", "s1"}, {"start", 0}, {"count", 50}, {"messageId", "m619"}},
       600,
       20},
      {"a message the journal lacks: the page of the start",
       {{"id", "s1"}, {"start", 10}, {"count", 5}, {"messageId", "gone"}},
       10,
       5},
      {"no message", {{"id", "s1"}, {"count", 30}, {"messageId", nullptr}}, 590, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = ok("session_messages_page", c.args);
    EXPECT_EQ(got.at("total"), 620);
    // The answer gives the start actually used, not the one sent: 9000 comes back as 620, which
    // equals the total and goes with no rows.
    EXPECT_EQ(got.at("start"), c.start);
    const auto first = whole.begin() + static_cast<std::ptrdiff_t>(c.start);
    EXPECT_EQ(got.at("rows"),
              Json(std::vector<Json>(first, first + static_cast<std::ptrdiff_t>(c.count))));
  }

  EXPECT_EQ(ok("session_messages_page", {{"id", "unknown"}}),
            Json::parse(R"({"total":0,"start":0,"rows":[]})"));
  EXPECT_FALSE(std::filesystem::exists(root() / "sessions" / "unknown"));
  // These are refused, not corrected: an id with path steps, a negative count, a start sent as
  // text, a messageId that is a number, and a missing id. A start past either end, by contrast, is
  // brought into range.
  for (const Json& bad :
       {Json{{"id", "../s1"}}, Json{{"id", "s1"}, {"count", -1}},
        Json{{"id", "s1"}, {"start", "0"}}, Json{{"id", "s1"}, {"messageId", 4}}, Json::object()})
    EXPECT_FALSE(call("session_messages_page", bad)) << bad.dump();
}

TEST_F(SessionJournalTest, SessionsListAnswersTheIndexInItsOrder) {
  EXPECT_EQ(ok("sessions_list"), Json::array());
  auto pinned = session_row("old");
  pinned.pinned = true;
  pinned.updated_at -= std::chrono::hours(5);
  auto newer = session_row("new");
  newer.updated_at += std::chrono::hours(1);
  auto archived = session_row("arch");
  archived.archived = true;
  // Written in the reverse of the expected order, so the answer cannot simply follow the file. The
  // pinned session comes first although it is the oldest, and the archived one last.
  write_sessions({archived, newer, pinned});
  std::vector<std::string> ids;
  for (const auto& s : ok("sessions_list")) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"old", "new", "arch"}));
}

// The read folds the agent's transcript in only when asked, with the manager's own reconciler,
// and a reconciler that throws changes nothing of the answer.
TEST_F(SessionJournalTest, AReadFoldsTheTranscriptInOnlyWhenAskedWithTheManagersReconciler) {
  write_sessions({session_row("s1")});
  write_journal("s1", {message("u1", "user", "first")});
  std::vector<std::string> folded;
  bool throws = false;
  session_manager::SessionServices services;
  // The lambda captures the locals by reference, so the test can make the installed reconciler
  // start throwing later by setting the flag. The id is noted before the throw, so a failed call
  // is counted too.
  services.reconcile = [&](const std::string& id) -> std::size_t {
    folded.push_back(id);
    if (throws) throw std::runtime_error("the transcript is unreadable");
    return 0;
  };
  manager->install_services(std::move(services));

  EXPECT_EQ(ok("session_messages", {{"id", "s1"}}).size(), 1u);
  EXPECT_EQ(ok("session_messages", {{"id", "s1"}, {"reconcile", false}}).size(), 1u);
  // Leaving reconcile out and sending false both read the journal without calling the reconciler.
  EXPECT_TRUE(folded.empty());
  EXPECT_EQ(ok("session_messages", {{"id", "s1"}, {"reconcile", true}}).size(), 1u);
  throws = true;
  EXPECT_EQ(ok("session_messages", {{"id", "s1"}, {"reconcile", true}}).size(), 1u);
  // Two entries, one from the call that returned and one from the call that threw, show that the
  // second answer was given after a real failure and not by skipping the reconciler.
  EXPECT_EQ(folded, (std::vector<std::string>{"s1", "s1"}));
}

}  // namespace
}  // namespace vorrel::commands::session_journal_tests
