/*
 * Exercises the journal functions through real files under a test data root: seeding, upserting,
 * merging, cutting at a prompt, setting damaged files aside, and writing from several threads and
 * processes. Small builders make messages whose content defaults to their id, and `summary`
 * flattens a loaded journal to strings, so that order and surviving copy are compared together.
 * The fixture empties the pending quarantine notice before each test, because some tests later
 * assert that none was raised. The last two tests start child processes and check what other
 * readers see while those write.
 */
#include "store/journal.hpp"

#include <signal.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/store_fixture.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store::journal_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so `text` must be a valid RFC 3339 time.
std::chrono::system_clock::time_point at(const char* text) {
  return *core::time::parse_rfc3339(text);
}

// With no content given, the message's own id becomes its content, so `msg("m1")` shows as "m1:m1"
// in `summary`. An empty content therefore cannot be asked for through this helper.
ChatMessageStored msg(std::string id, const char* created = "2024-01-01T00:00:00Z",
                      std::string role = "assistant", std::string content = "") {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  // The fallback reads `m.id`, not `id`, which was moved from two lines earlier.
  m.content = content.empty() ? m.id : std::move(content);
  m.created_at = at(created);
  return m;
}

ChatMessageStored user(std::string id, std::optional<std::string> marker = std::nullopt) {
  ChatMessageStored m = msg(std::move(id), "2024-01-01T00:00:00Z", "user");
  m.marker = std::move(marker);
  return m;
}

// "id:content" of each message, for comparing whole journals at a glance.
std::vector<std::string> summary(const std::vector<ChatMessageStored>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id + ":" + m.content);
  return out;
}

class JournalTest : public testing::DataRootTest {
 protected:
  // The notice outlives a single load, so one left behind by an earlier test in the same process
  // would break the checks for `std::nullopt` further down.
  void SetUp() override {
    DataRootTest::SetUp();
    (void)take_quarantine_notice();
  }
  // Spells the layout out, so a store that kept its journal elsewhere would fail the tests that
  // read or seed through this path.
  fs::path journal(const std::string& id) const {
    return root() / "sessions" / id / "messages.json";
  }
  // Writes the file directly, without upsert or merge, so a test starts from exactly these rows,
  // repeated ids included. A failed assertion here leaves only this helper; the calling test goes
  // on.
  void seed(const std::string& id, const std::vector<ChatMessageStored>& messages) {
    ASSERT_TRUE(write_messages(journal(id), messages));
  }
};

TEST_F(JournalTest, FirstUpsertCreatesTheFolderAndTheJournal) {
  // Must come before the upsert: reading a session that has no journal gives an empty list and
  // must not create its folder.
  EXPECT_TRUE(load_messages("s1").empty());
  EXPECT_FALSE(fs::exists(root() / "sessions" / "s1"));
  ASSERT_TRUE(upsert_message("s1", msg("m1")));
  EXPECT_EQ(summary(load_messages("s1")), std::vector<std::string>{"m1:m1"});
}

TEST_F(JournalTest, WrittenFormIsCompactWithNullThoughtAndOnlySetOptionalKeys) {
  ChatMessageStored plain = msg("a", "2024-03-05T06:07:08Z", "user", "héllo \"q\"");
  ChatMessageStored rich = msg("b", "2024-03-05T06:07:08.123Z");
  rich.thought = "hmm";
  rich.is_error = true;
  rich.attachments =
      std::vector<MessageAttachmentStored>{{"/x/y.png", "y.png", false}, {"/d", "d", true}};
  rich.marker = "interjection";
  // An attachment list that is set but empty is written as `[]`, while an unset one, as in
  // `plain`, leaves the key out. The two must stay distinct to survive the round trip below.
  ChatMessageStored empty_list = msg("c", "2024-03-05T06:07:08.000001Z");
  empty_list.attachments = std::vector<MessageAttachmentStored>{};
  seed("s", {plain, rich, empty_list});
  // Compared byte for byte, so key order counts too. Times carry only the fraction they need: none
  // for a whole second, `.123` for milliseconds, `.000001` for a microsecond.
  EXPECT_EQ(
      read_file(journal("s")),
      R"([{"id":"a","role":"user","content":"héllo \"q\"","thought":null,)"
      R"("createdAt":"2024-03-05T06:07:08Z","isError":false},)"
      R"({"id":"b","role":"assistant","content":"b","thought":"hmm",)"
      R"("createdAt":"2024-03-05T06:07:08.123Z","isError":true,"attachments":[)"
      R"({"path":"/x/y.png","name":"y.png","isDir":false},{"path":"/d","name":"d","isDir":true}],)"
      R"("marker":"interjection"},)"
      R"({"id":"c","role":"assistant","content":"c","thought":null,)"
      R"("createdAt":"2024-03-05T06:07:08.000001Z","isError":false,"attachments":[]}])");
  EXPECT_EQ(read_messages_file(journal("s")),
            (std::vector<ChatMessageStored>{plain, rich, empty_list}));
  EXPECT_TRUE(messages_to_pretty_json({plain}).starts_with("[\n  {\n    \"id\": \"a\",\n"));
}

// A positional row gives id, role, content, thought, time, error flag, attachments and marker in
// that order, and may stop after the time, as row "p" does.
TEST_F(JournalTest, ReadingAcceptsThePositionalFormAndDropsUnknownKeys) {
  write_file(
      journal("s"),
      R"([["p","user","hi",null,"2024-01-01t01:00:00+01:00"],)"
      R"(["q","assistant","yo","t","2024-01-01T00:00:00Z",true,[{"path":"/a","name":"a","x":1}],"m"],)"
      R"({"id":"r","role":"user","content":"c","createdAt":"2024-01-01T00:00:00Z","extra":1,"thought":null}])");
  auto messages = load_messages("s");
  ASSERT_EQ(messages.size(), 3u);
  // 01:00 at offset +01:00 is midnight UTC, and the lowercase `t` separator is accepted.
  EXPECT_EQ(messages[0].created_at, at("2024-01-01T00:00:00Z"));
  EXPECT_EQ(messages[0].thought, std::nullopt);
  EXPECT_TRUE(messages[1].is_error);
  // The attachment gave no `isDir`, which reads as false, and its unknown `x` is dropped.
  EXPECT_EQ(messages[1].attachments, (std::vector<MessageAttachmentStored>{{"/a", "a", false}}));
  EXPECT_EQ(messages[1].marker, "m");

  // An upsert of an unrelated message writes the old rows out again in the standard form, which is
  // where the unknown key disappears from disk.
  ASSERT_TRUE(upsert_message("s", msg("z")));
  EXPECT_EQ(read_file(journal("s")).find("extra"), std::string::npos);
  EXPECT_EQ(load_messages("s").size(), 4u);
}

TEST_F(JournalTest, DamagedJournalIsSetAsideUnderItsStampedName) {
  auto clock = std::make_shared<core::ManualClock>(at("2024-03-05T06:07:08Z"));
  auto previous = core::set_clock(clock);
  // In turn: not a list, a row without its time, a null where a flag is required, a positional row
  // that ends before its time, and an attachment without a name. The defect of a single row
  // condemns the whole file.
  const char* const cases[] = {
      "{}",
      R"([{"id":"a","role":"user","content":"c"}])",
      R"([{"id":"a","role":"user","content":"c","createdAt":"2024-01-01T00:00:00Z","isError":null}])",
      R"([["a","user","c",null]])",
      R"([{"id":"a","role":"user","content":"c","createdAt":"2024-01-01T00:00:00Z","attachments":[{"path":"/p"}]}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // The name's stamp has whole seconds, so each case needs its own second to get its own file.
    // The first case lands on `messages.corrupt-20240305-060709.json`.
    clock->advance(1s);
    write_file(journal("s"), text);
    logging::Capture capture;
    EXPECT_TRUE(load_messages("s").empty());
    EXPECT_EQ(capture.records().size(), 1u);
    const fs::path aside =
        root() / "sessions" / "s" /
        ("messages.corrupt-" + core::time::format_utc(clock->now(), "%Y%m%d-%H%M%S") + ".json");
    EXPECT_EQ(read_file(aside), text);
    EXPECT_EQ(take_quarantine_notice(), aside.string());
  }
  // A file of nothing but whitespace counts as an empty journal, not a damaged one, and stays
  // where it is.
  write_file(journal("s"), " \n ");
  EXPECT_TRUE(load_messages("s").empty());
  EXPECT_EQ(read_file(journal("s")), " \n ");
  // The clock is shared by the whole process, so it must be put back for later tests. The loop
  // above uses only EXPECT checks, which do not return early.
  core::set_clock(previous);
}

TEST_F(JournalTest, UpsertKeepsANewerStoredCopyAndReplacesInPlaceOtherwise) {
  seed("s", {msg("a"), msg("b", "2024-01-02T00:00:00Z"), msg("c")});
  // Moves the file's time away from now; otherwise a rewrite within the same second would leave
  // the whole-second time unchanged and the check below could not see it.
  age(journal("s"));
  const long mtime = mtime_seconds(journal("s"));

  ASSERT_TRUE(upsert_message("s", msg("b", "2024-01-01T00:00:00Z", "assistant", "older")));
  EXPECT_EQ(summary(load_messages("s")), (std::vector<std::string>{"a:a", "b:b", "c:c"}));
  EXPECT_NE(mtime_seconds(journal("s")), mtime);  // rewritten all the same

  // On equal times the incoming copy wins; only a strictly newer stored copy is kept.
  ASSERT_TRUE(upsert_message("s", msg("b", "2024-01-02T00:00:00Z", "assistant", "equal")));
  ASSERT_TRUE(upsert_message("s", msg("c", "2024-01-03T00:00:00Z", "assistant", "newer")));
  EXPECT_EQ(summary(load_messages("s")), (std::vector<std::string>{"a:a", "b:equal", "c:newer"}));
}

// A new message goes right after its predecessor in the batch once that one has a place: A, X, Y
// into A, B, C gives A, X, Y, B, C, since Y follows the X just placed. With no such predecessor it
// goes right before the next known one, so X, C gives A, B, X, C. With neither it goes to the end.
TEST_F(JournalTest, MergeRefreshesKnownMessagesAndSlotsNewOnesBesideTheirNeighbours) {
  struct Case {
    const char* name;
    std::vector<ChatMessageStored> journal;
    std::vector<ChatMessageStored> batch;
    std::vector<std::string> expected;
  } cases[] = {
      {"new between refreshed",
       {msg("A"), msg("B"), msg("C")},
       {msg("B", "2024-01-02T00:00:00Z", "assistant", "B2"), msg("X"),
        msg("C", "2024-01-02T00:00:00Z", "assistant", "C2")},
       {"A:A", "B:B2", "X:X", "C:C2"}},
      {"new before a known follower",
       {msg("A"), msg("B"), msg("C")},
       {msg("X"), msg("C")},
       {"A:A", "B:B", "X:X", "C:C"}},
      {"all new go to the end",
       {msg("A"), msg("B"), msg("C")},
       {msg("X"), msg("Y")},
       {"A:A", "B:B", "C:C", "X:X", "Y:Y"}},
      {"a new id twice keeps the first",
       {msg("A")},
       {msg("X", "2024-01-01T00:00:00Z", "assistant", "first"),
        msg("X", "2024-01-05T00:00:00Z", "assistant", "second")},
       {"A:A", "X:first"}},
      {"an older copy changes nothing",
       {msg("A", "2024-01-05T00:00:00Z")},
       {msg("A", "2024-01-01T00:00:00Z", "assistant", "old")},
       {"A:A"}},
      {"new after a known predecessor",
       {msg("A"), msg("B"), msg("C")},
       {msg("A"), msg("X"), msg("Y")},
       {"A:A", "X:X", "Y:Y", "B:B", "C:C"}},
      {"repeated batch id removes later journal duplicates",
       {msg("A"), msg("B"), msg("A")},
       {msg("B"), msg("B")},
       {"A:A", "B:B"}},
      {"empty batch into empty journal", {}, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "merge" + std::to_string(n++);
    // An empty journal is not seeded, so in the last case the merge itself has to create the file,
    // even for an empty batch.
    if (!c.journal.empty()) seed(id, c.journal);
    ASSERT_TRUE(merge_session_messages(id, c.batch));
    EXPECT_EQ(summary(load_messages(id)), c.expected);
    EXPECT_TRUE(fs::exists(journal(id)));
  }
}

TEST_F(JournalTest, CutAtAPromptKeepsItsWholeTurn) {
  const std::vector<ChatMessageStored> list = {msg("sys", "2024-01-01T00:00:00Z", "system"),
                                               user("p0"),
                                               msg("a0"),
                                               user("i0", "interjection"),
                                               msg("a1"),
                                               user("p1", "other-marker"),
                                               msg("a2")};
  struct Case {
    std::uint32_t index;
    std::size_t count;
  } cases[] = {{0, 5}, {1, 7}};
  // Prompts are user messages not marked "interjection", so p0 is prompt 0 and p1, whose marker is
  // another word, is prompt 1. The cut for 0 runs up to p1 and keeps five rows: sys, p0, a0, i0,
  // a1. The cut for 1 keeps all seven.
  for (const auto& c : cases) {
    auto cut = messages_through_prompt(list, c.index);
    ASSERT_TRUE(cut) << c.index;
    EXPECT_EQ(*cut, std::vector<ChatMessageStored>(list.begin(), list.begin() + c.count));
  }
  EXPECT_EQ(messages_through_prompt(list, 2).error(), "user prompt index out of range: 2");
  EXPECT_EQ(messages_through_prompt({}, 0).error(), "user prompt index out of range: 0");
  // The largest 32-bit index: adding one to it in 32 bits would wrap to 0 and could pass as in
  // range.
  EXPECT_EQ(messages_through_prompt(list, 4294967295u).error(),
            "user prompt index out of range: 4294967295");
}

TEST_F(JournalTest, IdsThatAreNotAPlainWordTouchNoFile) {
  seed("victim", {msg("keep")});
  // The ids "" and "." would resolve to this very file if they were joined into a path, so its
  // unchanged text shows that they were refused first.
  write_file(root() / "sessions" / "messages.json", "[]");
  const char* const refused[] = {"",    ".",   "..", "../victim", "a/b",
                                 "a b", "x\n", "é",  "a\\b",      "/abs"};
  for (const char* id : refused) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(load_messages(id).empty());
    auto up = upsert_message(id, msg("evil"));
    ASSERT_FALSE(up);
    EXPECT_TRUE(up.error().starts_with("invalid session id")) << up.error();
    EXPECT_FALSE(merge_session_messages(id, {msg("evil")}));
  }
  EXPECT_EQ(summary(load_messages("victim")), std::vector<std::string>{"keep:keep"});
  EXPECT_EQ(read_file(root() / "sessions" / "messages.json"), "[]");
  for (const char* id : {"abc", "A-b_9", "0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_TRUE(upsert_message(id, msg("ok"))) << id;
  }
}

TEST_F(JournalTest, ThreadsAndAnotherProcessAppendingLoseNoMessage) {
  constexpr int kPerWriter = 40;
  constexpr int kThreads = 4;
  // Even numbers go through merge and odd ones through upsert, so both ways of writing compete for
  // the same journal.
  auto append = [](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      const auto id = prefix + "-" + std::to_string(i);
      auto done = retry_busy([&] {
        return i % 2 ? upsert_message("shared", msg(id))
                     : merge_session_messages("shared", {msg(id)});
      });
      if (!done) return false;
    }
    return true;
  };
  // Started before the threads, because a forked process keeps only the thread that forked, and a
  // lock held by another would stay taken in it.
  const pid_t child = start_child([&] { return append("child"); });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (!append("t" + std::to_string(t))) ++failures;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // Reads without a lock while the writers run, so whatever text it finds must parse in full.
      // Empty text is passed over, as no writer may have created the journal yet.
      const auto text = read_file(journal("shared"));
      if (!text.empty() && !core::json::parse(text).has_value()) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> ids;
  for (const auto& m : load_messages("shared")) ids.insert(m.id);
  // Five writers of 40 messages each must leave 200 distinct ids; an update lost between one
  // writer's read and its write would lower the count.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>((kThreads + 1) * kPerWriter));
  EXPECT_TRUE(ids.contains("child-39"));
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

TEST_F(JournalTest, WriterKilledMidWriteLeavesTheOldOrTheNewJournal) {
  // Two large journals the child writes in turn; the parent kills it at arbitrary moments.
  std::vector<ChatMessageStored> a, b;
  // Each journal holds over 1.2 million bytes of content, which gives a write enough length for a
  // read or the kill to fall inside it.
  for (int i = 0; i < 4000; ++i) {
    a.push_back(
        msg("a" + std::to_string(i), "2024-01-01T00:00:00Z", "assistant", std::string(300, 'a')));
    b.push_back(
        msg("b" + std::to_string(i), "2024-01-01T00:00:00Z", "assistant", std::string(300, 'b')));
  }
  const std::string text_a = messages_to_compact_json(a);
  const std::string text_b = messages_to_compact_json(b);
  const fs::path path = journal("big");
  // The rounds make 30 to 80 reads before the kill, so it falls at different points of the child's
  // loop.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The child sends one byte after its first complete write, and the parent blocks on it, so
    // neither the reads nor the kill can come before a journal exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = start_child([&] {
      // The loop ends only when a lock or a write fails, so a healthy child runs until it is
      // killed.
      for (int n = 0;; ++n) {
        auto guard = store_lock::acquire(path);
        if (!guard || !write_messages(path, n % 2 ? b : a)) return false;
        if (n == 0) {
          char c = 1;
          if (::write(ready[1], &c, 1) != 1) return false;
        }
      }
    });
    // Covers the early returns of the ASSERT checks below, which would otherwise leave the endless
    // child running.
    ChildKiller killer{child};
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Readers take no lock: while the child writes, each read sees one journal or the other.
    for (int i = 0; i < 30 + 10 * round; ++i) {
      const std::string seen = read_file(path);
      ASSERT_TRUE(seen == text_a || seen == text_b) << "size " << seen.size();
    }
    ::kill(child, SIGKILL);
    const int status = wait_child(child);
    // The child has been waited for, so its pid may be reused and must no longer be signalled.
    killer.pid = -1;
    ::close(ready[0]);
    ::close(ready[1]);
    // Shows that the child was still writing when the signal came and had not returned on an
    // error.
    EXPECT_TRUE(WIFSIGNALED(status));

    const std::string text = read_file(path);
    EXPECT_TRUE(text == text_a || text == text_b) << "size " << text.size();
    EXPECT_EQ(load_messages("big").size(), 4000u);
    // The killed holder left no lock behind.
    auto guard = store_lock::acquire(path);
    // The guard lasts until the end of the round, which frees the lock for the next round's child.
    EXPECT_TRUE(guard) << guard.error();
  }
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

}  // namespace
}  // namespace vorrel::store::journal_test
