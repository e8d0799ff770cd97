// The rows a reader asks for (`last`, `fromId`) come out exactly as slicing the whole load would
// give them, whether the journal is open in memory or read from its file alone, and whatever its
// files hold: replaced rows, a tail folded or not, delta lines, rows cut by a rewind, repeated
// ids, and files the whole load rejects.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "core/json.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/journal_slice.hpp"
#include "store_fixture.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;

ChatMessageStored msg(std::string id, std::string content, int second = 0) {
  ChatMessageStored m;
  m.id = std::move(id);
  m.role = second % 2 == 0 ? "user" : "assistant";
  m.content = std::move(content);
  m.created_at =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + second));
  return m;
}

std::vector<ChatMessageStored> five() {
  std::vector<ChatMessageStored> list;
  for (int i = 0; i < 5; ++i)
    list.push_back(msg("m" + std::to_string(i), "row \"" + std::to_string(i) + "\" ]},{", i));
  list[1].thought = "thinking";
  list[2].attachments = std::vector<MessageAttachmentStored>{{"/p/a", "a", false}};
  list[3].marker = "interjection";
  return list;
}

// The reader's rule, written plainly: from the first row of the id (the whole list when it is
// missing), then at most the last n.
std::vector<ChatMessageStored> reference(const std::vector<ChatMessageStored>& all,
                                         const MessageRange& r) {
  auto begin = all.begin();
  if (r.from_id) {
    auto at = std::find_if(all.begin(), all.end(),
                           [&](const ChatMessageStored& m) { return m.id == *r.from_id; });
    if (at != all.end()) begin = at;
  }
  if (r.last && *r.last < static_cast<std::uint64_t>(all.end() - begin))
    begin = all.end() - static_cast<std::ptrdiff_t>(*r.last);
  return {begin, all.end()};
}

constexpr const char* kGoodRows =
    R"({"id":"m1","role":"user","content":"b","createdAt":"2024-01-01T00:00:01Z"},)"
    R"(["m2","assistant","c",null,"2024-01-01T00:00:02Z",false,null,null])";

// `got` is the page of `whole` that `page_span` names for `start` and `count`.
void expect_page_of(const std::vector<ChatMessageStored>& whole, const MessagePage& got,
                    std::optional<std::int64_t> start, std::uint64_t count) {
  const auto span = page_span(whole.size(), start, count);
  EXPECT_EQ(got.total, whole.size());
  EXPECT_EQ(got.start, span.start);
  const auto first = whole.begin() + static_cast<std::ptrdiff_t>(span.start);
  EXPECT_EQ(got.rows,
            std::vector<ChatMessageStored>(first, first + static_cast<std::ptrdiff_t>(span.count)));
}

// A journal every reader is checked against: `make` writes its files.
struct JournalCase {
  const char* name;
  std::function<void()> make;
};

class JournalSliceTest : public testing::DataRootTest {
 protected:
  std::vector<JournalCase> journal_cases();
  void SetUp() override {
    DataRootTest::SetUp();
    journal_book::set_scheduler({});  // coalesced writes land at once
  }
  void TearDown() override {
    journal_book::discard_all();
    DataRootTest::TearDown();
  }
  fs::path journal() { return *journal_path(sid); }
  // The page answered from the journal `c` writes, read from its file or open in memory.
  MessagePage read_page(const JournalCase& c, bool open, std::optional<std::int64_t> start,
                        std::uint64_t count, std::optional<std::string_view> holding = {}) {
    fresh();
    c.make();
    if (open) (void)journal_book::size(sid);
    auto got = load_messages_page(sid, start, count, holding);
    journal_book::discard_all();
    return got;
  }
  void fresh() {
    journal_book::discard_all();
    std::error_code ec;
    fs::remove_all(journal().parent_path(), ec);
    fs::create_directories(journal().parent_path());
  }
  const std::string sid = "s1";
};

std::vector<JournalCase> JournalSliceTest::journal_cases() {
  JournalSliceTest* self = this;
  const auto raw = [self](std::string text) {
    return [self, text] { self->write_file(self->journal(), text); };
  };
  // A first row with these fields after its id, role and content, then two good rows.
  const auto rejected_first = [&](std::string fields) {
    return raw(R"([{"id":"m0","role":"user","content":"a",)" + fields + "}," + kGoodRows + "]");
  };
  return {
      {"plain file", [self] { ASSERT_TRUE(write_messages(self->journal(), five())); }},
      {"positional rows",
       raw(R"([["m0","user","a","t","2024-01-01T00:00:00Z"],)"
           R"(["m1","assistant","b",null,"2024-01-01T00:00:01Z",true,[{"path":"/x","name":"x","isDir":true}],"k"],)"
           R"({"id":"m2","role":"user","content":"c","createdAt":"2024-01-01T00:00:02Z"}])")},
      {"repeated id",
       [self] {
         auto list = five();
         list[4].id = "m1";
         ASSERT_TRUE(write_messages(self->journal(), list));
       }},
      {"unfolded tail of replaced and new rows",
       [self] {
         ASSERT_TRUE(write_messages(self->journal(), five()));
         ASSERT_TRUE(
             journal_book::upsert(self->sid, msg("m2", "replaced", 9), Durability::Coalesced));
         ASSERT_TRUE(journal_book::upsert(self->sid, msg("m5", "new", 10), Durability::Coalesced));
         ASSERT_TRUE(fs::exists(journal_tail_path(self->journal())));
         journal_book::discard_all();
       }},
      {"tail with delta lines",
       [self] {
         ASSERT_TRUE(write_messages(self->journal(), five()));
         ASSERT_TRUE(
             journal_book::upsert(self->sid, msg("m5", "stream", 10), Durability::Coalesced));
         ASSERT_TRUE(
             journal_book::upsert(self->sid, msg("m5", "streamed on", 11), Durability::Coalesced));
         ASSERT_TRUE(journal_book::upsert(self->sid, msg("m4", "row \"4\" ]},{ grown", 12),
                                          Durability::Coalesced));
         journal_book::discard_all();
       }},
      {"folded tail",
       [self] {
         ASSERT_TRUE(write_messages(self->journal(), five()));
         ASSERT_TRUE(
             journal_book::upsert(self->sid, msg("m1", "replaced", 9), Durability::Coalesced));
         ASSERT_TRUE(journal_book::flush(self->sid));
         ASSERT_FALSE(fs::exists(journal_tail_path(self->journal())));
         journal_book::discard_all();
       }},
      {"rewind cut rows",
       [self] {
         ASSERT_TRUE(write_messages(self->journal(), five()));
         ASSERT_TRUE(journal_book::rewrite(self->sid,
                                           [](std::vector<ChatMessageStored>& l) { l.resize(2); }));
         journal_book::discard_all();
       }},
      {"no journal", [] {}},
      {"blank file", raw(" \n")},
      {"a row the reader rejects",
       raw(R"([{"id":"m0","role":"user","content":"a","createdAt":"2024-01-01T00:00:00Z"},)"
           R"({"id":"m1","content":"b","createdAt":"2024-01-01T00:00:01Z"},)"
           R"({"id":"m2","role":"user","content":"c","createdAt":"2024-01-01T00:00:02Z"}])")},
      {"a key given twice",
       raw(R"([{"id":"m0","role":"user","content":"a","createdAt":"2024-01-01T00:00:00Z","role":"x"},)"
           R"({"id":"m1","role":"user","content":"c","createdAt":"2024-01-01T00:00:02Z"}])")},
      // The first row is one the reader rejects; the answers of the last rows never parse it.
      {"a time that is no time", rejected_first(R"("createdAt":"yesterday")")},
      {"a flag that is a text",
       rejected_first(R"("createdAt":"2024-01-01T00:00:00Z","isError":"no")")},
      {"a thought that is a number",
       rejected_first(R"("createdAt":"2024-01-01T00:00:00Z","thought":3)")},
      {"an attachment without a name",
       rejected_first(R"("createdAt":"2024-01-01T00:00:00Z","attachments":[{"path":"/p"}])")},
      {"attachments that are a text",
       rejected_first(R"("createdAt":"2024-01-01T00:00:00Z","attachments":"/p")")},
      {"a positional row that is short",
       raw(R"([["m0","user","a",null],)" + std::string(kGoodRows) + "]")},
      {"good attachments and unknown fields",
       rejected_first(
           R"("createdAt":"2024-01-01T00:00:00Z","attachments":[{"path":"/p","name":"p","isDir":false,"x":[1]}],"extra":{"a":[1,{}]},"marker":null)")},
      {"not a list", raw(R"({"id":"m0"})")},
      {"trailing text",
       raw(R"([{"id":"m0","role":"user","content":"a","createdAt":"2024-01-01T00:00:00Z"}] x)")},
  };
}

TEST_F(JournalSliceTest, EveryRangeIsTheSliceOfTheWholeLoad) {
  const auto cases = journal_cases();
  std::vector<MessageRange> ranges = {{},
                                      {std::nullopt, 0},
                                      {std::nullopt, 1},
                                      {std::nullopt, 3},
                                      {std::nullopt, 120},
                                      {"absent", std::nullopt},
                                      {"absent", 2}};
  for (const char* id : {"m0", "m1", "m2", "m4", "m5"}) {
    ranges.push_back({id, std::nullopt});
    ranges.push_back({id, 1});
    ranges.push_back({id, 2});
  }
  for (const auto& c : cases) {
    for (const auto& r : ranges) {
      for (const bool open : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << " fromId=" << r.from_id.value_or("-")
                                          << " last=" << (r.last ? std::to_string(*r.last) : "-")
                                          << (open ? " open" : " closed"));
        fresh();
        c.make();
        if (open) (void)journal_book::size(sid);
        const auto got = load_messages_range(sid, r);
        journal_book::discard_all();
        const auto whole = load_messages(sid);
        EXPECT_EQ(got, reference(whole, r));
      }
    }
  }
}

TEST(PageSpan, NamesThePlacesOfAPage) {
  struct Case {
    std::size_t total;
    std::optional<std::int64_t> start;
    std::uint64_t count;
    std::size_t want_start, want_count;
  } cases[] = {
      {10, 0, 4, 0, 4},             // the first page
      {10, 4, 4, 4, 4},             // the middle
      {10, 8, 4, 8, 2},             // the last, cut at the end
      {10, 10, 4, 10, 0},           // at the end
      {10, 99, 4, 10, 0},           // past the end
      {10, 3, 0, 3, 0},             // no rows asked for
      {10, std::nullopt, 4, 6, 4},  // the last page
      {3, std::nullopt, 4, 0, 3},   // a list shorter than a page
      {0, std::nullopt, 4, 0, 0},
      {10, -3, 4, 7, 3},  // counted from the end
      {10, -10, 2, 0, 2},
      {10, -11, 2, 0, 2},  // before the start
      {10, std::numeric_limits<std::int64_t>::min(), 2, 0, 2},
      {2000, 0, 100000, 0, kMaxPageRows},  // capped
      {2000, std::nullopt, 100000, 2000 - kMaxPageRows, kMaxPageRows},
  };
  for (const auto& c : cases) {
    const auto got = page_span(c.total, c.start, c.count);
    EXPECT_EQ(got.start, c.want_start)
        << c.total << " " << c.start.value_or(-999) << " " << c.count;
    EXPECT_EQ(got.count, c.want_count)
        << c.total << " " << c.start.value_or(-999) << " " << c.count;
  }
}

TEST_F(JournalSliceTest, EveryPageIsTheSliceOfTheWholeLoad) {
  const auto cases = journal_cases();
  const std::pair<std::optional<std::int64_t>, std::uint64_t> pages[] = {{std::nullopt, 200},
                                                                         {std::nullopt, 2},
                                                                         {0, 2},
                                                                         {1, 2},
                                                                         {2, 2},
                                                                         {4, 9},
                                                                         {5, 1},
                                                                         {6, 1},
                                                                         {99, 3},
                                                                         {0, 0},
                                                                         {-2, 9},
                                                                         {-99, 2}};
  for (const auto& c : cases) {
    for (const auto& [start, count] : pages) {
      for (const bool open : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << " start=" << start.value_or(-999)
                                          << " count=" << count << (open ? " open" : " closed"));
        const auto got = read_page(c, open, start, count);
        expect_page_of(load_messages(sid), got, start, count);
      }
    }
  }
}

// A page asked for by a row's id is the page of the grid of `count` rows from the start that
// holds that row's first copy; an id the journal lacks leaves the page `start` names.
TEST_F(JournalSliceTest, APageHoldingAnIdIsThePageOfItsRowInTheWholeLoad) {
  const auto cases = journal_cases();
  for (const auto& c : cases) {
    fresh();
    c.make();
    const auto whole = load_messages(sid);
    journal_book::discard_all();
    std::vector<std::string> ids{"missing"};
    for (const auto& m : whole) ids.push_back(m.id);
    for (const auto& id : ids) {
      for (const std::uint64_t count : {1u, 2u, 3u, 200u}) {
        for (const bool open : {false, true}) {
          SCOPED_TRACE(::testing::Message() << c.name << " id=" << id << " count=" << count
                                            << (open ? " open" : " closed"));
          const auto got = read_page(c, open, -1, count, id);
          const auto at = std::find_if(whole.begin(), whole.end(),
                                       [&](const ChatMessageStored& m) { return m.id == id; });
          std::optional<std::int64_t> start = -1;
          const auto place = static_cast<std::uint64_t>(at - whole.begin());
          if (at != whole.end()) start = static_cast<std::int64_t>(place / count * count);
          expect_page_of(whole, got, start, count);
        }
      }
    }
  }
}

TEST(PageSpan, APageHoldingARowIsOnTheGridOfItsSize) {
  struct Case {
    std::size_t place;
    std::uint64_t count;
    std::int64_t want;
  } cases[] = {
      {0, 200, 0},          {199, 200, 0},     {200, 200, 200},
      {5000, 200, 5000},    {5199, 200, 5000}, {7, 0, 7},  // no rows asked for: the row's place
      {1234, 100000, 1000},                                // the grid of the capped count
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_of_page_holding(c.place, c.count), c.want) << c.place << " " << c.count;
}

TEST_F(JournalSliceTest, APageOfAClosedJournalLeavesItClosedAndSeesLaterWrites) {
  fresh();
  std::vector<ChatMessageStored> list;
  for (int i = 0; i < 700; ++i) list.push_back(msg("m" + std::to_string(i), "row", i));
  ASSERT_TRUE(write_messages(journal(), list));
  const auto first = load_messages_page(sid, 0, 9999);
  EXPECT_EQ(first.total, 700u);
  ASSERT_EQ(first.rows.size(), kMaxPageRows);
  EXPECT_EQ(first.rows.back().id, "m499");
  // read from the file alone: the book did not open the journal for it
  EXPECT_FALSE(journal_book::range(sid, {}, false).has_value());

  list.push_back(msg("m700", "added", 700));
  ASSERT_TRUE(write_messages(journal(), list));
  const auto last = load_messages_page(sid, std::nullopt, 2);
  EXPECT_EQ(last.total, 701u);
  EXPECT_EQ(last.start, 699u);
  ASSERT_EQ(last.rows.size(), 2u);
  EXPECT_EQ(last.rows.back().id, "m700");

  // The rows found in the file are kept for the next page; a file replaced by one of the same
  // length is scanned again.
  list[3].content = "ROW";
  ASSERT_TRUE(write_messages(journal(), list));
  EXPECT_EQ(load_messages_page(sid, 0, 5).rows[3].content, "ROW");
  // Even one changed in place with its old change time put back: its rows are not those kept,
  // and the answer is the whole load's.
  const auto when = fs::last_write_time(journal());
  auto text = read_file(journal());
  const auto at = text.find(R"("m5")");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 4, R"("x5")");
  write_file(journal(), text);
  fs::last_write_time(journal(), when);
  const auto changed = load_messages_page(sid, 4, 3);
  ASSERT_EQ(changed.rows.size(), 3u);
  EXPECT_EQ(changed.rows[1].id, "x5");
  // the tail from an id the file no longer holds is the whole journal, not the rows after the
  // place the id had
  journal_book::discard_all();
  EXPECT_EQ(load_messages_range(sid, {"m5", std::nullopt}).size(), 701u);
  journal_book::discard_all();
  EXPECT_EQ(changed.rows, load_messages_page(sid, 4, 3).rows);
}

TEST_F(JournalSliceTest, AWriteBetweenTwoReadsIsSeen) {
  const MessageRange last_two{std::nullopt, 2};
  fresh();
  ASSERT_TRUE(write_messages(journal(), five()));
  EXPECT_EQ(load_messages_range(sid, last_two).back().id, "m4");

  // Another writer replaces the file while the journal is closed, then while it is open.
  auto list = five();
  list.push_back(msg("m5", "added", 5));
  ASSERT_TRUE(write_messages(journal(), list));
  EXPECT_EQ(load_messages_range(sid, last_two).back().id, "m5");
  (void)journal_book::size(sid);
  list.push_back(msg("m6", "added", 6));
  ASSERT_TRUE(write_messages(journal(), list));
  EXPECT_EQ(load_messages_range(sid, last_two).back().id, "m6");

  // This process's own coalesced write, seen open and, from its tail, after a restart.
  ASSERT_TRUE(journal_book::upsert(sid, msg("m7", "streamed", 7), Durability::Coalesced));
  EXPECT_EQ(load_messages_range(sid, last_two).back().id, "m7");
  journal_book::discard_all();
  EXPECT_EQ(load_messages_range(sid, last_two).back().id, "m7");
  EXPECT_EQ(load_messages_range(sid, {"m6", std::nullopt}).size(), 2u);
}

}  // namespace
}  // namespace vorrel::store
