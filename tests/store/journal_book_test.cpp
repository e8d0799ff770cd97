// The open journals and the index kept in memory: the files they write are the ones the plain
// writers wrote, a coalesced change costs the changed message only, and a crash at any moment
// leaves a parseable journal from which the next start recovers the tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/json.hpp"
#include "core/time.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_book.hpp"
#include "store_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::store {
namespace {

class JournalBookTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    journal_book::set_scheduler([this](std::chrono::milliseconds) { ++scheduled; });
  }
  void TearDown() override {
    journal_book::close_all();
    journal_book::set_scheduler({});
    DataRootTest::TearDown();
  }
  std::filesystem::path journal() { return *journal_path(sid); }
  // Nothing in memory and nothing on disk: the data root (the test's own folder) emptied.
  void start_afresh() {
    journal_book::discard_all();
    index_book::discard();
    std::filesystem::remove_all(root());
  }
  std::vector<std::string> ids_on_disk() {
    std::vector<std::string> out;
    for (auto& m : read_messages_file(journal())) out.push_back(m.id + "=" + m.content);
    return out;
  }
  const std::string sid = "s1";
  int scheduled = 0;
};

TEST_F(JournalBookTest, FilesMatchThePlainWritersByteForByte) {
  std::vector<ChatMessageStored> list = {assistant_message("a", "one \"quoted\"\n"),
                                         assistant_message("b", "两")};
  list[1].thought = "t";
  list[1].attachments = std::vector<MessageAttachmentStored>{{"/p", "p", true}};
  for (auto& m : list) ASSERT_TRUE(upsert_message(sid, m));
  EXPECT_EQ(read_file(journal()), messages_to_compact_json(list));

  std::vector<SessionMeta> rows(2);
  rows[0].id = "r0";
  rows[0].title = "zero";
  rows[0].plugin_dirs = {"/x"};
  rows[1].id = "r1";
  rows[1].title = "one";
  for (auto& r : rows) ASSERT_TRUE(upsert_session_meta(r));
  auto loaded = load_sessions_index();
  EXPECT_EQ(read_file(sessions_index_path()), sessions_to_pretty_json(loaded));
}

TEST_F(JournalBookTest, CoalescedWritesAppendOnlyTheChangedMessage) {
  ASSERT_TRUE(journal_book::rewrite(sid, [](auto& l) {
    for (int i = 0; i < 2000; ++i)
      l.push_back(assistant_message("m" + std::to_string(i), std::string(300, 'x')));
  }));
  journal_book::reset_stats();
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(
        journal_book::upsert(sid, assistant_message("reply", std::string(round * 10, 'r'), round),
                             Durability::Coalesced));
    journal_book::write_tails();
  }
  const auto s = journal_book::stats();
  EXPECT_EQ(s.full_writes, 0u);
  EXPECT_EQ(s.tail_appends, 3u);
  EXPECT_LT(s.tail_bytes, 1000u);  // the 600 KB journal is never rewritten
  EXPECT_GE(scheduled, 1);
  ASSERT_FALSE(journal_book::messages(sid).empty());
  EXPECT_EQ(journal_book::messages(sid).back().content, std::string(30, 'r'));
  // The file is whole and parseable throughout; the forced write folds the tail in.
  EXPECT_EQ(read_messages_file(journal()).size(), 2000u);
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_EQ(read_messages_file(journal()).size(), 2001u);
  EXPECT_FALSE(std::filesystem::exists(journal_tail_path(journal())));
}

TEST_F(JournalBookTest, ACrashedTailIsReplayedOnlyOntoTheJournalItContinues) {
  struct Case {
    const char* name;
    bool stale_base;     // the journal was replaced after the tail was started
    bool cut_last_line;  // the process died in the middle of an append
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"whole tail", false, false, {"a=1", "b=2", "c=3"}},
      {"cut last line", false, true, {"a=1", "b=2"}},
      {"stale tail", true, false, {"a=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_book::close_all();
    std::filesystem::remove_all(root());
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    ASSERT_TRUE(journal_book::upsert(sid, assistant_message("b", "2"), Durability::Soon));
    journal_book::write_tails();
    ASSERT_TRUE(journal_book::upsert(sid, assistant_message("c", "3"), Durability::Soon));
    journal_book::write_tails();
    // What a kill -9 leaves: the journal, its tail, nothing in memory.
    auto tail_text = read_file(journal_tail_path(journal()));
    if (c.cut_last_line) tail_text.resize(tail_text.size() - 5);
    const auto journal_text = read_file(journal());
    journal_book::discard_all();
    if (c.stale_base) {
      // Another writer's atomic replacement: a new inode under the same name.
      write_file(journal().string() + ".other", journal_text);
      std::filesystem::rename(journal().string() + ".other", journal());
    }
    write_file(journal_tail_path(journal()), tail_text);
    EXPECT_EQ(ids_on_disk(), std::vector<std::string>{"a=1"});
    std::vector<std::string> got;
    for (auto& m : load_messages(sid)) got.push_back(m.id + "=" + m.content);
    EXPECT_EQ(got, c.expected);
    ASSERT_TRUE(journal_book::flush_all());
    EXPECT_EQ(ids_on_disk(), c.expected);
  }
}

TEST_F(JournalBookTest, ACommitKeepsEverythingThroughACrashAndRewritesOnlyAnOutgrownTail) {
  ASSERT_TRUE(journal_book::rewrite(sid, [](auto& l) {
    for (int i = 0; i < 2000; ++i)
      l.push_back(assistant_message("m" + std::to_string(i), std::string(300, 'x')));
  }));
  journal_book::reset_stats();
  const std::string reply(20'000, 'r');
  std::uint64_t full_before_fold = 0;
  for (int turn = 0; turn < 200; ++turn) {
    ASSERT_TRUE(journal_book::upsert(
        sid, assistant_message("r" + std::to_string(turn), reply, turn), Durability::Coalesced));
    ASSERT_TRUE(journal_book::commit(sid));
    if (turn == 120) full_before_fold = journal_book::stats().full_writes;
  }
  // 120 turns of 20 KB leave the 800 KB file alone; past 3.2 MB of tail it is rewritten once.
  EXPECT_EQ(full_before_fold, 0u);
  EXPECT_EQ(journal_book::stats().full_writes, 1u);
  // A kill -9 now: the file parses, and the next open has every committed message.
  const auto on_file = read_messages_file(journal()).size();
  EXPECT_GE(on_file, 2000u);
  journal_book::discard_all();
  ASSERT_EQ(load_messages(sid).size(), 2200u);
  EXPECT_EQ(load_messages(sid).back().id, "r199");
}

TEST_F(JournalBookTest, AJournalReplacedByAnotherProcessIsReadAgainAndKeepsUnwrittenMessages) {
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  ASSERT_TRUE(
      journal_book::upsert(sid, assistant_message("mine", "streaming"), Durability::Coalesced));
  std::filesystem::remove(journal());
  write_file(journal(), messages_to_compact_json(
                            {assistant_message("a", "1"), assistant_message("theirs", "x")}));
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"a=1", "theirs=x", "mine=streaming"}));
}

TEST_F(JournalBookTest, AStreamedMessageTailsOnlyWhatItGainedAndACrashKeepsTheLastCheckpoint) {
  struct Step {
    std::string content;
    std::optional<std::string> thought;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;      // checkpoints of one message, each followed by a tail append
    bool cut_last_line;           // the process died in the middle of the last append
    std::size_t max_tail_growth;  // bytes the last append may add at most
  };
  const std::string long_text(4000, 'w');
  const std::vector<Case> cases = {
      {"content grows",
       {{long_text, {}}, {long_text + " more", {}}, {long_text + " more!", {}}},
       false,
       200},
      {"thought starts later and grows",
       {{long_text, {}}, {long_text, "why"}, {long_text + ".", "why not"}},
       false,
       200},
      {"content replaced, not grown", {{long_text, {}}, {"other " + long_text, {}}}, false, 8000},
      {"a character split at the offset",
       {{long_text + "\xe4\xb8", {}}, {long_text + "\xe4\xb8\xa4 done", {}}},
       false,
       8000},
      {"cut last delta",
       {{long_text, {}}, {long_text + " more", {}}, {long_text + " more, lost", {}}},
       true,
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_book::close_all();
    std::filesystem::remove_all(root());
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    std::size_t before_last = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      auto m = assistant_message("r", c.steps[i].content, static_cast<int>(i));
      m.thought = c.steps[i].thought;
      ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
      if (i + 1 == c.steps.size()) before_last = read_file(journal_tail_path(journal())).size();
      journal_book::write_tails();
    }
    auto tail_text = read_file(journal_tail_path(journal()));
    EXPECT_LE(tail_text.size() - before_last, c.max_tail_growth);
    if (c.cut_last_line) tail_text.resize(tail_text.size() - 3);
    journal_book::discard_all();
    write_file(journal_tail_path(journal()), tail_text);

    const std::size_t kept = c.steps.size() - (c.cut_last_line ? 2 : 1);
    auto expected = assistant_message("r", c.steps[kept].content, static_cast<int>(kept));
    expected.thought = c.steps[kept].thought;
    const auto loaded = load_messages(sid);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], expected);
    // Folded into the journal, and the next checkpoint of the same message still tails cleanly.
    ASSERT_TRUE(journal_book::flush_all());
    EXPECT_EQ(read_messages_file(journal()).back(), expected);
    auto next = expected;
    next.content += " again";
    ASSERT_TRUE(journal_book::upsert(sid, next, Durability::Coalesced));
    journal_book::write_tails();
    journal_book::discard_all();
    EXPECT_EQ(load_messages(sid).back(), next);
  }
}

TEST_F(JournalBookTest, AStreamedMessagesTimeComesBackExactFromEitherFormOfItsTailLine) {
  using namespace std::chrono;
  const std::string long_text(4000, 'w');
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  auto m = assistant_message("r", long_text);
  m.created_at += nanoseconds(123'456'789);
  ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
  journal_book::write_tails();
  m.content += " more";
  m.created_at += nanoseconds(1'500'000'007);
  ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
  journal_book::write_tails();
  const auto tail = journal_tail_path(journal());
  const std::string written = read_file(tail);
  const std::string moved = "\"dt\":1500000007";
  ASSERT_NE(written.find(moved), std::string::npos) << written;
  // A line of an earlier build names the new time itself.
  std::string earlier = written;
  earlier.replace(earlier.find(moved), moved.size(),
                  "\"createdAt\":\"" + core::time::rfc3339(m.created_at) + "\"");
  for (const auto& text : {written, earlier}) {
    journal_book::discard_all();
    write_file(tail, text);
    const auto loaded = load_messages(sid);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], m);
  }
}

// A streamed message's delta line is the compact text of its record, members in their order,
// whatever its texts hold: the line earlier builds wrote, byte for byte.
TEST_F(JournalBookTest, ADeltaLineIsTheCompactTextOfItsRecord) {
  struct Case {
    const char* name;
    std::string content, added;
    std::optional<std::string> thought, thought_after;
  };
  const std::string text(2000, 'w');
  const std::vector<Case> cases = {
      {"plain words", text, " more words", {}, {}},
      {"quotes, back slashes, line breaks and control bytes",
       text,
       " \"q\" \\ \n\t\x01\x1f",
       {},
       {}},
      {"characters of several bytes", text, " \xe4\xb8\xa4 \xe2\x9c\x93", {}, {}},
      {"a byte that is not UTF-8", text, " \xff ok", {}, {}},
      {"a thought that begins", text, " more", {}, "why"},
      {"a thought that grows", text, " more", "why", "why \"not\""},
      {"only the thought grows", text, "", "why", "why not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    auto m = assistant_message("r", c.content);
    m.thought = c.thought;
    ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
    journal_book::write_tails();
    const auto tail = journal_tail_path(journal());
    const std::size_t before = read_file(tail).size();
    m.content += c.added;
    m.thought = c.thought_after;
    m.created_at += std::chrono::nanoseconds(500'123'456);
    ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
    journal_book::write_tails();

    core::json::OrderedJson record = {
        {"delta", "r"}, {"dt", 500'123'456}, {"at", c.content.size()}, {"text", c.added}};
    if (c.thought_after) {
      const std::size_t at = c.thought ? c.thought->size() : 0;
      record["thoughtAt"] = at;
      record["thought"] = c.thought_after->substr(at);
    }
    EXPECT_EQ(read_file(tail).substr(before), core::json::compact(record) + "\n");
  }
}

// A delta line that does not fit the copy it extends (another offset, another id, a value of
// another type) ends the tail's replay there: the message stays as the lines before it left it.
TEST_F(JournalBookTest, ADeltaLineThatDoesNotFitItsCopyEndsTheReplay) {
  struct Case {
    const char* name;
    std::string from, to;  // an edit of the written delta line; both empty: the line as written
    bool folds;
  };
  const std::string long_text(4000, 'w');
  const std::vector<Case> cases = {
      {"as written", "", "", true},
      {"an offset short of the copy", "\"at\":4000", "\"at\":3999", false},
      {"an offset past the copy", "\"at\":4000", "\"at\":4001", false},
      {"an offset that is no number", "\"at\":4000", "\"at\":\"4000\"", false},
      {"another message's id", "\"delta\":\"r\"", "\"delta\":\"a\"", false},
      {"a time moved by no whole number", "\"dt\":7", "\"dt\":7.5", false},
      {"no time at all", "\"dt\":7,", "", false},
      {"a text that is no text", "\"text\":\" more\"", "\"text\":5", false},
      {"a thought without its offset", "\"text\":\" more\"", "\"text\":\" more\",\"thought\":\"x\"",
       false},
      {"a thought at another offset", "\"text\":\" more\"",
       "\"text\":\" more\",\"thoughtAt\":1,\"thought\":\"x\"", false},
      {"a thought that begins", "\"text\":\" more\"",
       "\"text\":\" more\",\"thoughtAt\":0,\"thought\":\"x\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    const auto base = assistant_message("r", long_text);
    ASSERT_TRUE(journal_book::upsert(sid, base, Durability::Coalesced));
    journal_book::write_tails();
    auto grown = base;
    grown.content += " more";
    grown.created_at += std::chrono::nanoseconds(7);
    ASSERT_TRUE(journal_book::upsert(sid, grown, Durability::Coalesced));
    journal_book::write_tails();
    const auto tail = journal_tail_path(journal());
    std::string text = read_file(tail);
    if (!c.from.empty()) {
      const auto at = text.rfind(c.from);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, c.from.size(), c.to);
    }
    if (c.to.find("thought") != std::string::npos) grown.thought = "x";
    journal_book::discard_all();
    write_file(tail, text);
    const auto loaded = load_messages(sid);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], c.folds ? grown : base);
  }
}

TEST_F(JournalBookTest, DeferredIndexPatchesAreSeenAtOnceAndWrittenWithTheNextFlush) {
  SessionMeta row;
  row.id = "r0";
  row.title = "t";
  ASSERT_TRUE(upsert_session_meta(row));
  const auto before = read_file(sessions_index_path());
  SessionMetaPatch patch;
  patch.model_id = std::optional<std::string>("vorrel-4.5");
  EXPECT_TRUE(index_book::patch_deferred("r0", patch));
  EXPECT_FALSE(index_book::patch_deferred("nope", patch));
  ASSERT_FALSE(load_sessions_index().empty());
  EXPECT_EQ(load_sessions_index()[0].model_id, "vorrel-4.5");
  EXPECT_EQ(read_file(sessions_index_path()), before);
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_NE(read_file(sessions_index_path()).find("vorrel-4.5"), std::string::npos);
}

TEST_F(JournalBookTest, ACommittedIndexPatchSurvivesACrashOnlyOnTheIndexItContinues) {
  struct Case {
    const char* name;
    bool replaced_after;  // another writer replaced the index after the tail was written
    bool cut_last_line;   // the process died in the middle of the append
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"whole tail", false, false, "vorrel-4.5"},
      {"cut last line", false, true, "none"},
      {"stale tail", true, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index_book::discard();
    std::filesystem::remove_all(root());
    for (const char* id : {"r0", "r1", "r2"}) {
      SessionMeta row;
      row.id = id;
      row.title = std::string("chat ") + id;
      ASSERT_TRUE(upsert_session_meta(row));
    }
    const auto before = read_file(sessions_index_path());
    SessionMetaPatch patch;
    patch.model_id = std::optional<std::string>("vorrel-4.5");
    ASSERT_TRUE(index_book::patch_deferred("r1", patch));
    ASSERT_TRUE(index_book::commit());
    // The index itself is not rewritten for a patch; its tail carries the row.
    EXPECT_EQ(read_file(sessions_index_path()), before);
    const auto tail = sessions_index_path().parent_path() / "sessions_index.tail.jsonl";
    auto tail_text = read_file(tail);
    ASSERT_FALSE(tail_text.empty());
    if (c.cut_last_line) tail_text.resize(tail_text.size() - 3);
    index_book::discard();
    if (c.replaced_after) {
      write_file(sessions_index_path().string() + ".other", before);
      std::filesystem::rename(sessions_index_path().string() + ".other", sessions_index_path());
    }
    write_file(tail, tail_text);
    std::string model = "none";
    for (auto& row : load_sessions_index())
      if (row.id == "r1" && row.model_id) model = *row.model_id;
    EXPECT_EQ(model, c.expected);
    EXPECT_EQ(load_sessions_index().size(), 3u);
    // The forced write folds a replayed tail into the index for readers outside.
    ASSERT_TRUE(journal_book::flush_all());
    const bool replayed = std::string(c.expected) != "none";
    EXPECT_EQ(read_file(sessions_index_path()).find("vorrel-4.5") != std::string::npos, replayed);
    if (replayed) {
      EXPECT_FALSE(std::filesystem::exists(tail));
    }
  }
}

// A tail is started afresh (the first append after a start, or after the journal was replaced)
// with everything the file lacks, the rows the old tail holds among them. A full disk or a kill
// during that write must leave the old tail as it was: it may be the only copy of those rows.
TEST_F(JournalBookTest, AFreshTailThatCannotBeWrittenKeepsTheTailItReplaces) {
  const auto index_tail = [] {
    return sessions_index_path().parent_path() / "sessions_index.tail.jsonl";
  };
  const auto index_model = [](const char* id) {
    for (auto& row : load_sessions_index())
      if (row.id == id && row.model_id) return *row.model_id;
    return std::string("none");
  };
  struct Case {
    const char* name;
    std::function<void()> tail_one;  // puts one change in the tail, committed
    std::function<std::filesystem::path()> tail;
    std::function<bool()> tail_another;    // a second change after a restart, written at once
    std::function<std::string()> on_disk;  // what the next start reads of the first change
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"journal",
       [&] {
         ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
         ASSERT_TRUE(journal_book::upsert(sid, assistant_message("b", "2"), Durability::Soon));
         ASSERT_TRUE(journal_book::commit(sid));
       },
       [&] { return journal_tail_path(journal()); },
       [&] {
         if (!journal_book::upsert(sid, assistant_message("c", "3"), Durability::Soon))
           return false;
         return journal_book::commit(sid).has_value();
       },
       [&] {
         std::string out;
         for (auto& m : load_messages(sid)) out += m.id + "=" + m.content + " ";
         return out;
       },
       "a=1 b=2 "},
      {"sessions index",
       [&] {
         for (const char* id : {"r0", "r1", "r2"}) {
           SessionMeta row;
           row.id = id;
           row.title = std::string("chat ") + id;
           ASSERT_TRUE(upsert_session_meta(row));
         }
         SessionMetaPatch patch;
         patch.model_id = std::optional<std::string>("vorrel-4.5");
         ASSERT_TRUE(index_book::patch_deferred("r1", patch));
         ASSERT_TRUE(index_book::commit());
       },
       index_tail,
       [&] {
         SessionMetaPatch patch;
         patch.model_id = std::optional<std::string>("vorrel-4.6");
         if (!index_book::patch_deferred("r2", patch)) return false;
         return index_book::commit().has_value();
       },
       [&] { return index_model("r1"); }, "vorrel-4.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.tail_one();
    const auto tail_before = read_file(c.tail());
    ASSERT_GT(tail_before.size(), 16u);
    // What a kill -9 leaves: the files, nothing in memory.
    journal_book::discard_all();
    index_book::discard();
    {
      // The disk fills up after the first bytes of the fresh tail.
      ::vorrel::testing::FileSizeLimit full(16);
      EXPECT_FALSE(c.tail_another());
    }
    EXPECT_EQ(read_file(c.tail()), tail_before);
    journal_book::discard_all();
    index_book::discard();
    EXPECT_EQ(c.on_disk(), c.expected);
    // No temporary file is left beside the tail.
    for (const auto& entry : std::filesystem::directory_iterator(c.tail().parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// A journal or index that no longer parses is set aside and starts empty; the tail beside it
// holds what changed since the file was last written whole, and must not be replaced or removed
// by the next write.
TEST_F(JournalBookTest, ADamagedFileIsSetAsideWithItsTail) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> file, tail;
    std::function<void()> tail_one;    // one change committed to the tail
    std::function<bool()> read_empty;  // the damaged file reads as empty
    std::function<void()> write_next;  // the next change after the damage
  };
  const std::vector<Case> cases = {
      {"journal", [&] { return journal(); }, [&] { return journal_tail_path(journal()); },
       [&] {
         ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
         ASSERT_TRUE(journal_book::upsert(sid, assistant_message("b", "only in the tail"),
                                          Durability::Soon));
         ASSERT_TRUE(journal_book::commit(sid));
       },
       [&] { return load_messages(sid).empty(); },
       [&] {
         ASSERT_TRUE(journal_book::upsert(sid, assistant_message("c", "3"), Durability::Soon));
         ASSERT_TRUE(journal_book::commit(sid));
       }},
      {"sessions index", [] { return sessions_index_path(); },
       [] { return sessions_index_path().parent_path() / "sessions_index.tail.jsonl"; },
       [&] {
         SessionMeta row;
         row.id = "r0";
         row.title = "chat";
         ASSERT_TRUE(upsert_session_meta(row));
         SessionMetaPatch patch;
         patch.model_id = std::optional<std::string>("only in the tail");
         ASSERT_TRUE(index_book::patch_deferred("r0", patch));
         ASSERT_TRUE(index_book::commit());
       },
       [] { return load_sessions_index().empty(); },
       [] {
         SessionMeta row;
         row.id = "r1";
         ASSERT_TRUE(upsert_session_meta(row));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    c.tail_one();
    const auto tail_text = read_file(c.tail());
    ASSERT_NE(tail_text.find("only in the tail"), std::string::npos);
    journal_book::discard_all();
    index_book::discard();
    // Damaged in place: its last byte is gone.
    auto file_text = read_file(c.file());
    file_text.pop_back();
    write_file(c.file(), file_text);

    EXPECT_TRUE(c.read_empty());
    c.write_next();
    // Both set aside, whole, beside the new file.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(c.file().parent_path())) {
      const auto name = entry.path().filename().string();
      if (name.find(".corrupt-") != std::string::npos) aside.push_back(read_file(entry.path()));
    }
    std::sort(aside.begin(), aside.end());
    auto expected = std::vector<std::string>{file_text, tail_text};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(aside, expected);
  }
}

// A whole-list change (a rewind, an interjection put in place) whose write fails is answered as
// an error and changes nothing: the open journal stays as its files are, and what the chat writes
// next (a streamed reply's checkpoints among it) reaches the files and survives a crash.
TEST_F(JournalBookTest, AWholeListChangeThatCannotBeWrittenChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> before;  // the journal before the change
    std::function<void()> after;   // what the chat writes once the disk has room again
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"rewind, then a new message",
       [&] {
         ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
         ASSERT_TRUE(upsert_message(sid, assistant_message("b", "2")));
       },
       [&] {
         ASSERT_TRUE(journal_book::upsert(sid, assistant_message("c", "3"), Durability::Coalesced));
         ASSERT_TRUE(journal_book::commit(sid));
       },
       "a=1 b=2 c=3 "},
      {"a reply streaming on",
       [&] {
         ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
         ASSERT_TRUE(journal_book::upsert(sid, assistant_message("b", std::string(200, 'x')),
                                          Durability::Soon));
         ASSERT_TRUE(journal_book::commit(sid));
       },
       [&] {
         ASSERT_TRUE(journal_book::upsert(
             sid, assistant_message("b", std::string(200, 'x') + "yz", 1), Durability::Coalesced));
         ASSERT_TRUE(journal_book::commit(sid));
       },
       "a=1 b=" + std::string(200, 'x') + "yz "},
  };
  const auto on_open = [&] {
    std::string out;
    for (auto& m : load_messages(sid)) out += m.id + "=" + m.content + " ";
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_book::discard_all();
    std::filesystem::remove_all(root());
    c.before();
    const std::string held = on_open();
    {
      ::vorrel::testing::FileSizeLimit full(16);
      EXPECT_FALSE(journal_book::rewrite(sid, [](auto& list) {
        list.erase(list.begin() + 1);
        list.push_back(assistant_message("interjection", "late"));
      }));
    }
    EXPECT_EQ(on_open(), held);
    c.after();
    EXPECT_EQ(on_open(), c.expected);
    // A kill -9 now: the files alone hold the same.
    journal_book::discard_all();
    EXPECT_EQ(on_open(), c.expected);
  }
}

// A journal that is there but cannot be read opens empty; the chat's next messages are never
// written whole over it (the write fails and says why), and once it can be read again they go
// in after its own.
TEST_F(JournalBookTest, AJournalThatCannotBeReadIsNotWrittenOver) {
  struct Writer {
    const char* name;
    std::function<std::expected<void, std::string>()> write;
  };
  const std::vector<Writer> writers = {
      {"forced upsert",
       [&] {
         return journal_book::upsert(sid, assistant_message("n", "new"), Durability::Forced);
       }},
      {"commit and forced write",
       [&]() -> std::expected<void, std::string> {
         if (auto put = journal_book::upsert(sid, assistant_message("n", "new"), Durability::Soon);
             !put)
           return put;
         if (auto committed = journal_book::commit(sid); !committed) return committed;
         return journal_book::flush_all();
       }},
      {"whole-list change",
       [&] {
         return journal_book::rewrite(
             sid, [](auto& list) { list.push_back(assistant_message("n", "new")); });
       }},
  };
  for (const auto& w : writers)
    for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
      SCOPED_TRACE(std::string(w.name) + ", " + place.kind);
      journal_book::discard_all();
      std::filesystem::remove_all(journal().parent_path());
      vorrel::testing::put_unreadable(journal(), place);
      const auto written = w.write();
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().starts_with("read " + journal().string() + ": "))
          << written.error();
      EXPECT_TRUE(vorrel::testing::left_as_it_was(journal(), place));
    }

  // Readable again: the file's messages come first, the unwritten one after them.
  journal_book::discard_all();
  std::filesystem::remove_all(journal().parent_path());
  const auto folder = (root() / "scratch" / "unreadable-folder").string();
  vorrel::testing::put_unreadable(journal(), {"a folder", folder});
  ASSERT_TRUE(journal_book::upsert(sid, assistant_message("n", "new"), Durability::Coalesced));
  EXPECT_FALSE(journal_book::flush_all());
  std::filesystem::remove(journal());
  write_file(journal(), messages_to_compact_json({assistant_message("old", "kept")}));
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"old=kept", "n=new"}));
}

}  // namespace
}  // namespace vorrel::store
