// A long chat's open journal keeps only its last messages at hand and reads the others back from
// its files: every message is still answered, in order, through streaming, commits, rewrites of
// the whole file, crashes and reloads, and what it holds stays bounded as the chat grows.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/journal_rows.hpp"
#include "store/journal_slice.hpp"
#include "store_fixture.hpp"

namespace vorrel::store {
namespace {

class JournalHeldTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    journal_book::set_scheduler([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    journal_book::close_all();
    journal_book::set_scheduler({});
    DataRootTest::TearDown();
  }
  std::filesystem::path journal() { return *journal_path(sid); }

  static ChatMessageStored prompt(int turn) {
    auto m = assistant_message("u" + std::to_string(turn), "prompt " + std::to_string(turn), turn);
    m.role = "user";
    return m;
  }
  // A reply of about `kReply` bytes, different in every turn.
  static std::string reply_text(int turn) {
    return std::string(kReply, static_cast<char>('a' + turn % 26)) + std::to_string(turn);
  }

  // One turn as the host writes it: the prompt, the reply streamed in three checkpoints (each
  // appended to the tail as it comes: the later ones as deltas), then the turn's commit (which
  // folds the tail into the file once it outgrew it); without it, everything stays in the tail.
  void stream_turn(int turn, bool commit = true) {
    ASSERT_TRUE(journal_book::upsert(sid, prompt(turn), Durability::Coalesced));
    const std::string text = reply_text(turn);
    for (std::size_t part = 1; part <= 3; ++part) {
      auto m = assistant_message("r" + std::to_string(turn), text.substr(0, text.size() * part / 3),
                                 turn);
      if (part == 3) m.thought = "thought " + std::to_string(turn);
      ASSERT_TRUE(journal_book::upsert(sid, m, Durability::Coalesced));
      journal_book::write_tails();
    }
    if (commit) {
      ASSERT_TRUE(journal_book::commit(sid));
    }
  }

  static std::vector<ChatMessageStored> expected_turns(int from, int to) {
    std::vector<ChatMessageStored> out;
    for (int turn = from; turn < to; ++turn) {
      out.push_back(prompt(turn));
      auto r = assistant_message("r" + std::to_string(turn), reply_text(turn), turn);
      r.thought = "thought " + std::to_string(turn);
      out.push_back(r);
    }
    return out;
  }

  static constexpr std::size_t kReply = 12'000;
  // A few hundred KB of the last replies; every test's chat is longer.
  static constexpr std::size_t kHeldBound = 300'000;
  const std::string sid = "long";
};

TEST_F(JournalHeldTest, ALongChatHoldsBoundedAndStillAnswersEveryMessageInOrder) {
  constexpr int kTurns = 90;  // 1.1 MB of replies
  std::size_t held_at_30 = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    stream_turn(turn);
    if (turn == 29) held_at_30 = journal_book::held_bytes(sid);
  }
  const auto expected = expected_turns(0, kTurns);
  const std::size_t held = journal_book::held_bytes(sid);
  EXPECT_GT(held, 0u);
  // What it holds stopped growing long before the chat did.
  EXPECT_LE(held, held_at_30 + 100);
  EXPECT_LT(held, kHeldBound);
  // Every reader answers the whole chat as it was written.
  EXPECT_EQ(journal_book::size(sid), expected.size());
  EXPECT_EQ(load_messages(sid), expected);
  EXPECT_EQ(journal_book::find(sid, "r3"), expected[7]);
  for (const auto& m : expected) EXPECT_TRUE(journal_book::contains(sid, m.id)) << m.id;
  EXPECT_FALSE(journal_book::contains(sid, "r" + std::to_string(kTurns)));
  const auto from = load_messages_range(sid, {.from_id = "u80", .last = {}});
  EXPECT_EQ(from, std::vector<ChatMessageStored>(expected.end() - 20, expected.end()));
  const auto last = load_messages_range(sid, {.from_id = {}, .last = 150});
  EXPECT_EQ(last, std::vector<ChatMessageStored>(expected.end() - 150, expected.end()));
  // Reading the old messages does not keep them.
  EXPECT_EQ(journal_book::held_bytes(sid), held);

  // A kill -9: the files alone give the chat back.
  journal_book::discard_all();
  EXPECT_EQ(load_messages(sid), expected);
  EXPECT_LT(journal_book::held_bytes(sid), kHeldBound);
  // The forced write folds the tail into the file, reading the messages let go of from it.
  ASSERT_TRUE(journal_book::flush_all());
  EXPECT_FALSE(std::filesystem::exists(journal_tail_path(journal())));
  EXPECT_EQ(read_messages_file(journal()), expected);
  EXPECT_EQ(read_file(journal()), messages_to_compact_json(expected));
  EXPECT_EQ(load_messages(sid), expected);
}

TEST_F(JournalHeldTest, RewritesOfTheWholeFileKeepEveryMessageLetGoOf) {
  constexpr int kTurns = 50;
  for (int turn = 0; turn < kTurns; ++turn) stream_turn(turn);
  ASSERT_LT(journal_book::held_bytes(sid), kHeldBound);
  auto expected = expected_turns(0, kTurns);

  // A rewind's rewrite: the last turn dropped, every earlier one kept.
  ASSERT_TRUE(journal_book::rewrite(
      sid, [](std::vector<ChatMessageStored>& list) { list.resize(list.size() - 2); }));
  expected.resize(expected.size() - 2);
  EXPECT_EQ(read_messages_file(journal()), expected);
  EXPECT_LT(journal_book::held_bytes(sid), kHeldBound);

  // The plain writers flush the open journal and rewrite the file through the lock.
  auto early = expected[1];
  early.content += " edited";
  early.created_at += std::chrono::seconds(1000);
  ASSERT_TRUE(upsert_message(sid, early));
  expected[1] = early;
  EXPECT_EQ(load_messages(sid), expected);
  ASSERT_TRUE(merge_session_messages(sid, {expected[4], assistant_message("new", "n")}));
  expected.insert(expected.begin() + 5, assistant_message("new", "n"));
  EXPECT_EQ(load_messages(sid), expected);

  // More turns after the rewrites, then a fold of the tail, a crash and a reload.
  for (int turn = kTurns; turn < kTurns + 30; ++turn) stream_turn(turn);
  const auto more = expected_turns(kTurns, kTurns + 30);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(load_messages(sid), expected);
  journal_book::discard_all();
  EXPECT_EQ(load_messages(sid), expected);
  journal_book::close_all();
  EXPECT_EQ(read_messages_file(journal()), expected);
}

TEST_F(JournalHeldTest, AMessageLetGoOfIsChangedFromItsCopyOnDisk) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn);
  ASSERT_TRUE(journal_book::flush(sid));
  for (int turn = 40; turn < 50; ++turn) stream_turn(turn);
  auto expected = expected_turns(0, 50);
  // An early reply (held in `messages.json`) grows: its tail line is a delta on the file's copy.
  auto grown = expected[3];
  grown.content += " and a late addition";
  grown.created_at += std::chrono::seconds(1);
  const auto tail_before = read_file(journal_tail_path(journal())).size();
  ASSERT_TRUE(journal_book::upsert(sid, grown, Durability::Coalesced));
  journal_book::write_tails();
  EXPECT_LT(read_file(journal_tail_path(journal())).size() - tail_before, 200u);
  expected[3] = grown;
  // A reply held in the tail is replaced by another text; an older copy is refused.
  auto replaced = expected[85];
  replaced.content = "replaced";
  ASSERT_TRUE(journal_book::upsert(sid, replaced, Durability::Coalesced));
  expected[85] = replaced;
  auto older = expected[5];
  older.content = "stale";
  older.created_at -= std::chrono::seconds(1);
  ASSERT_TRUE(journal_book::upsert(sid, older, Durability::Coalesced));
  ASSERT_TRUE(journal_book::commit(sid));
  EXPECT_EQ(load_messages(sid), expected);
  EXPECT_LT(journal_book::held_bytes(sid), kHeldBound);
  journal_book::discard_all();
  EXPECT_EQ(load_messages(sid), expected);
}

TEST_F(JournalHeldTest, AReopenedJournalRewritesItsTailFromTheMessagesItLetGoOf) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn, turn == 0);
  journal_book::discard_all();
  // Reopened after a crash: its replayed messages are let go of again, and its first append
  // starts a fresh tail that must carry every one of them.
  ASSERT_LT((load_messages(sid), journal_book::held_bytes(sid)), kHeldBound);
  stream_turn(40);
  auto expected = expected_turns(0, 41);
  EXPECT_EQ(load_messages(sid), expected);
  journal_book::discard_all();
  EXPECT_EQ(load_messages(sid), expected);
}

TEST_F(JournalHeldTest, AFileReplacedByAnotherWriterKeepsTheTailedMessagesLetGoOf) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn, turn == 0);
  ASSERT_LT(journal_book::held_bytes(sid), kHeldBound);
  auto expected = expected_turns(0, 40);
  const auto first = read_messages_file(journal());
  ASSERT_EQ(first.size(), 2u);  // the later turns are in the tail only
  // Another writer's atomic replacement of the file as it was, with a message of its own.
  auto theirs = first;
  theirs.push_back(assistant_message("theirs", "x"));
  write_file(journal().string() + ".other", messages_to_compact_json(theirs));
  std::filesystem::rename(journal().string() + ".other", journal());
  auto got = load_messages(sid);
  EXPECT_EQ(got.size(), expected.size() + 1);
  EXPECT_TRUE(journal_book::contains(sid, "theirs"));
  ASSERT_TRUE(journal_book::flush_all());
  std::vector<ChatMessageStored> on_disk = read_messages_file(journal());
  for (const auto& m : expected)
    EXPECT_NE(std::find(on_disk.begin(), on_disk.end(), m), on_disk.end()) << m.id;
}

// Another writer rewrites the file in place: two replies of one length change places and the
// file keeps its inode, size and time. A reply read back from the file is taken only as the one
// its place was kept for: the two are left out (logged), never shown in each other's place.
TEST_F(JournalHeldTest, ARowReadBackIsTakenOnlyUnderItsOwnId) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn);
  ASSERT_TRUE(journal_book::flush(sid));
  ASSERT_FALSE(std::filesystem::exists(journal_tail_path(journal())));
  ASSERT_LT(journal_book::held_bytes(sid), kHeldBound);
  const auto expected = expected_turns(0, 40);

  const std::string text = read_file(journal());
  const auto rows = split_message_list(text);
  ASSERT_TRUE(rows);
  const auto span_of = [&](const std::string& id) {
    return std::find_if(rows->begin(), rows->end(),
                        [&](const SpannedMessage& r) { return r.message.id == id; })
        ->span;
  };
  const ByteSpan a = span_of("r10"), b = span_of("r11");
  ASSERT_EQ(a.size, b.size);
  std::string swapped = text;
  swapped.replace(a.at, a.size, text, b.at, b.size);
  swapped.replace(b.at, b.size, text, a.at, a.size);
  const FileIdentity before = identity_of(journal());
  {
    std::fstream out(journal(), std::ios::in | std::ios::out | std::ios::binary);
    out.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
  }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(before.mtime_ns / 1'000'000'000),
                              static_cast<long>(before.mtime_ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, journal().c_str(), times, 0), 0);
  ASSERT_EQ(identity_of(journal()), before) << "the file must look unchanged to the journal";

  // What is answered is each message under its own id, in the chat's order.
  std::vector<std::size_t> places;
  for (const auto& m : journal_book::messages(sid)) {
    const auto at = std::find_if(expected.begin(), expected.end(),
                                 [&](const ChatMessageStored& e) { return e.id == m.id; });
    ASSERT_NE(at, expected.end()) << m.id;
    EXPECT_EQ(m, *at);
    places.push_back(static_cast<std::size_t>(at - expected.begin()));
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
  EXPECT_EQ(places.size(), expected.size() - 2);
  for (const char* id : {"r10", "r11"}) {
    const auto found = journal_book::find(sid, id);
    EXPECT_TRUE(!found || found->id == id) << id << " answered as " << found->id;
  }
}

// What a journal keeps at hand is its last 16 rows and the rows from which the texts to the end
// come to at most 256 KB, however the rows came: appended one a write, read back at a reopen, or
// written whole.
TEST_F(JournalHeldTest, ItHoldsTheLastRowsAndTheLastBytesWhicheverIsMore) {
  struct Case {
    const char* name;
    std::size_t bytes;  // of each row's text
    int rows;
    std::size_t held;
  };
  const Case cases[] = {
      {"rows of 1,000 bytes: the last 262 (262,000 <= 256 KiB < 263,000)", 1000, 600, 262'000},
      {"rows of 100,000 bytes: the last 16", 100'000, 40, 1'600'000},
      {"rows of 20 bytes: every one", 20, 3000, 60'000},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "window" + std::to_string(n++);
    std::vector<ChatMessageStored> expected;
    for (int i = 0; i < c.rows; ++i) {
      std::string text(c.bytes, 'x');
      const std::string number = std::to_string(i);
      text.replace(0, number.size(), number);
      expected.push_back(assistant_message("m" + number, text, i));
      ASSERT_TRUE(journal_book::upsert(id, expected.back(), Durability::Coalesced));
      journal_book::write_tails();
    }
    EXPECT_EQ(journal_book::held_bytes(id), c.held);
    journal_book::discard_all();
    EXPECT_EQ(load_messages(id), expected);
    EXPECT_EQ(journal_book::held_bytes(id), c.held) << "reopened";
    ASSERT_TRUE(journal_book::flush(id));
    EXPECT_EQ(journal_book::held_bytes(id), c.held) << "written whole";
    EXPECT_EQ(load_messages(id), expected);
  }
}

// Rows the files lack as the model has them are never let go of, however far back they are: here
// the tail's rows, kept over a file another writer replaced. Once written they go like any other.
TEST_F(JournalHeldTest, RowsTheFilesLackStayHeldUntilWritten) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn, turn == 0);
  auto expected = expected_turns(0, 40);
  const auto first = read_messages_file(journal());
  ASSERT_EQ(first.size(), 2u);
  write_file(journal().string() + ".other", messages_to_compact_json(first));
  std::filesystem::rename(journal().string() + ".other", journal());
  // Read again: every tailed reply is held, though all but the last are far back.
  EXPECT_EQ(load_messages(sid), expected);
  EXPECT_GT(journal_book::held_bytes(sid), 38 * kReply);
  // The next append writes them into a fresh tail: they are let go of.
  stream_turn(40, false);
  EXPECT_LT(journal_book::held_bytes(sid), kHeldBound);
  const auto more = expected_turns(40, 41);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(load_messages(sid), expected);
  journal_book::discard_all();
  EXPECT_EQ(load_messages(sid), expected);
}

TEST_F(JournalHeldTest, ATryUpsertOfAMessageLetGoOfIsLeftToTheWriter) {
  for (int turn = 0; turn < 40; ++turn) stream_turn(turn);
  auto old = expected_turns(0, 1)[1];
  old.content += " more";
  EXPECT_EQ(journal_book::try_upsert(sid, old), false);
  auto last = expected_turns(39, 40)[1];
  last.content += " more";
  EXPECT_EQ(journal_book::try_upsert(sid, last), true);
}

TEST(JournalRowsTest, ListSplitsLikeTheWholeLoad) {
  const std::string row_a =
      R"({"id":"a","role":"user","content":"x [ { \" ] }","createdAt":"2024-01-01T00:00:00Z"})";
  const std::string row_b = R"(["b","assistant","y",null,"2024-01-01T00:00:01Z",false])";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> rows;  // the rows' bytes; unset: not split
  };
  const std::vector<Case> cases = {
      {"blank", " \n", std::vector<std::string>{}},
      {"empty list", " [ ] ", std::vector<std::string>{}},
      {"compact", "[" + row_a + "," + row_b + "]", std::vector<std::string>{row_a, row_b}},
      {"spaced", "\n[\n " + row_a + " ,\r\n\t" + row_b + "\n]\n",
       std::vector<std::string>{row_a, row_b}},
      {"trailing comma", "[" + row_a + ",]", std::nullopt},
      {"trailing text", "[" + row_a + "] x", std::nullopt},
      {"unclosed", "[" + row_a, std::nullopt},
      {"not a list", row_a, std::nullopt},
      {"a row the reader rejects", R"([{"id":"a"}])", std::nullopt},
      {"a scalar row", "[1]", std::nullopt},
      {"repeated key",
       R"([{"id":"a","id":"b","role":"user","content":"","createdAt":"2024-01-01T00:00:00Z"}])",
       std::nullopt},
      {"not UTF-8", "[" + row_a.substr(0, row_a.size() - 2) + "\xff\"}]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = split_message_list(c.text);
    ASSERT_EQ(split.has_value(), c.rows.has_value());
    if (!split) continue;
    std::vector<std::string> bytes;
    std::vector<ChatMessageStored> messages;
    for (const auto& row : *split) {
      bytes.push_back(c.text.substr(row.span.at, row.span.size));
      messages.push_back(row.message);
    }
    EXPECT_EQ(bytes, *c.rows);
    // The same rows as the whole load reads.
    auto list =
        core::json::parse(c.text.find_first_not_of(" \n") == std::string::npos ? "[]" : c.text);
    ASSERT_TRUE(list);
    std::vector<ChatMessageStored> whole;
    for (const auto& v : *list) whole.push_back(*message_from_json(v));
    EXPECT_EQ(messages, whole);
  }
}

}  // namespace
}  // namespace vorrel::store
