// The journal's and the index's changes that a thread which must not block may make: done at once
// when nothing has to wait or be read, refused (with nothing changed) otherwise, so that the
// caller can hand them to a thread that may wait.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_book.hpp"
#include "store/store_lock.hpp"
#include "store_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::store {
namespace {

class JournalTryTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    use_counting_scheduler();
  }
  void TearDown() override {
    journal_book::close_all();
    journal_book::set_scheduler({});
    index_book::discard();
    DataRootTest::TearDown();
  }
  void use_counting_scheduler() {
    journal_book::set_scheduler([this](std::chrono::milliseconds) { ++scheduled; });
  }
  std::filesystem::path journal() { return *journal_path(sid); }
  // Whether the book has the journal open (asking opens nothing).
  bool open() { return journal_book::range(sid, {}, false).has_value(); }
  std::optional<std::string> content_of(const std::string& id) {
    auto m = journal_book::find(sid, id);
    return m ? std::optional(m->content) : std::nullopt;
  }
  const std::string sid = "s1";
  int scheduled = 0;
};

TEST_F(JournalTryTest, AnOpenJournalInStepTakesTheUpsertAtOnceAndLeavesTheWriteToTheWriter) {
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  const auto on_disk = read_file(journal());
  ASSERT_TRUE(open());
  scheduled = 0;
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("reply", "so far", 1)), true);
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("reply", "so far and more", 2)), true);
  // An older copy loses to the stored one, as with `upsert`.
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("reply", "stale", 0)), true);
  EXPECT_EQ(content_of("reply"), "so far and more");
  EXPECT_EQ(scheduled, 1);  // one write on its way for both
  EXPECT_EQ(read_file(journal()), on_disk);
  journal_book::write_tails();
  journal_book::discard_all();
  EXPECT_EQ(content_of("reply"), "so far and more");  // the tail holds it
  EXPECT_FALSE(journal_book::try_upsert("../x", assistant_message("a", "1")).has_value());
}

// The book finds a journal by its session id only under the data root it lies in: with the root
// changed, the same id names another journal, and each root's messages stay in its own files.
TEST_F(JournalTryTest, AJournalIsFoundOnlyUnderTheDataRootItLiesIn) {
  const auto first = root(), second = root() / "other-root";
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  ASSERT_TRUE(open());
  ASSERT_EQ(journal_book::try_upsert(sid, assistant_message("first", "x", 1)), true);

  vorrel::testing::set_env("VORREL_APP_HOME", second.c_str());
  ASSERT_TRUE(vorrel::testing::path_under(journal(), second));
  EXPECT_FALSE(open());
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("second", "y", 1)), false);
  ASSERT_TRUE(journal_book::upsert(sid, assistant_message("second", "y", 1), Durability::Soon));
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("second", "y!", 2)), true);

  vorrel::testing::set_env("VORREL_APP_HOME", first.c_str());
  EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("first", "x!", 2)), true);
  ASSERT_TRUE(journal_book::flush_all());
  const auto ids_in = [](const std::filesystem::path& journal) {
    std::vector<std::string> out;
    for (const auto& m : read_messages_file(journal)) out.push_back(m.id + "=" + m.content);
    return out;
  };
  EXPECT_EQ(ids_in(journal()), (std::vector<std::string>{"a=1", "first=x!"}));
  EXPECT_EQ(ids_in(second / "sessions" / sid / "messages.json"),
            (std::vector<std::string>{"second=y!"}));
}

// A streamed reply's later checkpoints: once the tail continues the file, the change is appended
// there and then (a crash right after it loses nothing), unless the store lock is taken, by
// another thread or another process; the writer appends it then.
TEST_F(JournalTryTest, OnceTheTailContinuesTheFileAnUpsertIsAppendedAtOnceWhenTheLockIsFree) {
  struct Case {
    const char* name;
    std::function<std::function<void()>()> take;  // takes the lock; returns its release
    bool at_once;
  };
  const auto lock_file = [this] { return store_lock::lock_path_for(journal()); };
  const std::vector<Case> cases = {
      {"the lock free", [] { return [] {}; }, true},
      {"held by another thread",
       [this] {
         auto held = std::make_shared<std::promise<void>>();
         auto release = std::make_shared<std::promise<void>>();
         auto holder = std::make_shared<std::thread>([this, held, release] {
           auto guard = store_lock::acquire(journal());
           held->set_value();
           release->get_future().wait();
         });
         held->get_future().wait();
         return std::function<void()>([release, holder] {
           release->set_value();
           holder->join();
         });
       },
       false},
      {"held by another process",
       [lock_file] {
         // Another open file description: flock's locks do not see it as this process's own.
         const int fd = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
         return std::function<void()>([fd] { ::close(fd); });
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_book::discard_all();
    std::filesystem::remove_all(root());
    // Every file the case writes lies in the test's own data root.
    ASSERT_TRUE(vorrel::testing::path_under(journal(), root()));
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    ASSERT_TRUE(open());
    // The first checkpoint starts the tail, by the writer.
    ASSERT_EQ(journal_book::try_upsert(sid, assistant_message("reply", "so far", 1)), true);
    journal_book::write_tails();
    const auto tail = journal_tail_path(journal());
    ASSERT_NE(read_file(tail).find("so far"), std::string::npos);
    scheduled = 0;
    auto release = c.take();
    EXPECT_EQ(journal_book::try_upsert(sid, assistant_message("reply", "so far and more", 2)),
              true);
    release();
    EXPECT_EQ(read_file(tail).find("and more") != std::string::npos, c.at_once);
    EXPECT_EQ(scheduled, c.at_once ? 0 : 1);
    if (!c.at_once) journal_book::write_tails();
    journal_book::discard_all();  // what a crash leaves
    EXPECT_EQ(content_of("reply"), "so far and more");
    EXPECT_EQ(journal_book::size(sid), 2u);
  }
}

// Each case leaves the call something to wait for or to read: it is refused, the model and the
// files as they were, and `upsert` then does it.
TEST_F(JournalTryTest, AnUpsertThatWouldWaitOrReadIsRefusedAndLeftForUpsert) {
  struct Case {
    const char* name;
    std::function<void()> arrange;   // after the journal holds "a" and is open
    std::vector<std::string> after;  // the journal's ids once `upsert` has done it
  };
  const std::vector<Case> cases = {
      {"not open", [] { journal_book::discard_all(); }, {"a", "mine"}},
      {"replaced by another process",
       [&] {
         std::filesystem::remove(journal());
         write_file(journal(), messages_to_compact_json({assistant_message("a", "1"),
                                                         assistant_message("theirs", "x")}));
       },
       {"a", "theirs", "mine"}},
      {"no writer to write it later", [] { journal_book::set_scheduler({}); }, {"a", "mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_book::discard_all();
    std::filesystem::remove_all(root());
    use_counting_scheduler();
    ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
    ASSERT_TRUE(open());
    c.arrange();
    const auto on_disk = read_file(journal());
    auto mine = assistant_message("mine", "streaming");
    EXPECT_EQ(journal_book::try_upsert(sid, std::move(mine)), false);
    // Not opened (read) by the attempt. (Asking reads a replaced file again.)
    EXPECT_EQ(open(), std::string_view(c.name) != "not open");
    EXPECT_EQ(read_file(journal()), on_disk);
    // The message handed over is still whole for the `upsert` that does it instead.
    ASSERT_TRUE(journal_book::upsert(sid, mine, Durability::Coalesced));
    std::vector<std::string> ids;
    for (const auto& m : journal_book::messages(sid)) ids.push_back(m.id);
    EXPECT_EQ(ids, c.after);
    EXPECT_EQ(content_of("mine"), "streaming");
  }
}

// A write holds the journal's lock through its file work: the attempt does not wait for it.
TEST_F(JournalTryTest, AnUpsertIsRefusedWhileAWriteHoldsTheJournal) {
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread writer([&] {
    (void)journal_book::rewrite(sid, [&](std::vector<ChatMessageStored>&) {
      entered.set_value();
      released.wait();
    });
  });
  entered.get_future().wait();
  auto tried = std::async(std::launch::async, [&] {
    return journal_book::try_upsert(sid, assistant_message("mine", "streaming"));
  });
  const bool answered =
      tried.wait_for(vorrel::testing::kEventuallyDeadline) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the attempt waited for the write";
  EXPECT_EQ(tried.get(), false);
  EXPECT_EQ(content_of("mine"), std::nullopt);
}

// The coalesced writer's timer and its write run on a thread of their own: neither a worker nor a
// blocking-pool thread is needed.
TEST_F(JournalTryTest, TheCoalescedWriteLandsWhileTheWorkersAndThePoolAreAllTaken) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1, .lanes = 0}};
  journal_book::use_runtime(runtime);
  ASSERT_TRUE(upsert_message(sid, assistant_message("a", "1")));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> busy{0};
  auto hold = [&busy, released] {
    ++busy;
    released.wait();
  };
  boost::asio::post(runtime.io(), hold);
  runtime.post_blocking(hold);
  ASSERT_TRUE(vorrel::testing::eventually([&] { return busy == 2; }));
  ASSERT_TRUE(
      journal_book::upsert(sid, assistant_message("reply", "streamed"), Durability::Coalesced));
  const auto tail = journal_tail_path(journal());
  const bool landed = vorrel::testing::eventually(
      [&] { return read_file(tail).find("streamed") != std::string::npos; });
  release.set_value();
  journal_book::set_scheduler({});
  EXPECT_TRUE(landed) << "the write waited for a worker or the pool";
}

TEST_F(JournalTryTest, AnIndexPatchGoesAtOnceOnlyWhileTheModelIsInStepWithTheFiles) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after the index holds r0 and its model is loaded
    std::optional<bool> tried;
  };
  const auto index = [] { return sessions_index_path(); };
  const std::vector<Case> cases = {
      {"in step", [] {}, true},
      {"not loaded", [] { index_book::discard(); }, std::nullopt},
      {"replaced by another process",
       [&] {
         const auto text = read_file(index());
         std::filesystem::remove(index());
         write_file(index(), text + "\n");
       },
       std::nullopt},
      {"tail written by another process",
       [&] {
         write_file(index().parent_path() / "sessions_index.tail.jsonl", "{\"base\":\"0:0\"}\n");
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index_book::discard();
    std::filesystem::remove_all(root());
    SessionMeta row;
    row.id = "r0";
    row.title = "t";
    ASSERT_TRUE(upsert_session_meta(row));
    c.arrange();
    SessionMetaPatch patch;
    patch.model_id = std::optional<std::string>("vorrel-4.5");
    EXPECT_EQ(index_book::try_patch_deferred("r0", patch), c.tried);
    if (c.tried) {
      EXPECT_EQ(index_book::try_patch_deferred("nope", patch), false);
    }
    ASSERT_EQ(load_sessions_index().size(), 1u);
    EXPECT_EQ(load_sessions_index()[0].model_id.has_value(), c.tried.has_value());
  }
}

// A streamed reply touches its row twice a second. Once a touch of the row waits, a later one
// needs no look at the files: the waiting touch stamps the row again whenever it is replayed,
// over whatever another process put in place meanwhile.
TEST_F(JournalTryTest, ATouchGoesAtOnceWithoutALookAtTheFilesOnlyWhileATouchOfTheRowWaits) {
  struct Case {
    const char* name;
    bool touched_before;  // a touch of r0 waits when the other process replaces the index
    std::optional<bool> tried;
  };
  const std::vector<Case> cases = {
      {"a touch waits", true, true},
      {"no touch waits", false, std::nullopt},
  };
  SessionMetaPatch touch;
  touch.touch_updated_at = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index_book::discard();
    std::filesystem::remove_all(root());
    SessionMeta row;
    row.id = "r0";
    row.title = "t";
    row.updated_at = std::chrono::system_clock::now() - std::chrono::hours(1);
    ASSERT_TRUE(upsert_session_meta(row));
    const auto stamped_on_file = load_sessions_index().at(0).updated_at;
    if (c.touched_before) {
      ASSERT_EQ(index_book::try_patch_deferred("r0", touch), true);
    }
    const auto text = read_file(sessions_index_path());
    std::filesystem::remove(sessions_index_path());
    write_file(sessions_index_path(), text + "\n");
    EXPECT_EQ(index_book::try_patch_deferred("r0", touch), c.tried);
    // A row the model lacks is never taken at once: the files may hold it.
    EXPECT_EQ(index_book::try_patch_deferred("nope", touch), std::nullopt);
    const auto rows = load_sessions_index();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "t");
    EXPECT_EQ(rows[0].updated_at > stamped_on_file, c.touched_before);
    if (c.touched_before) {
      ASSERT_TRUE(index_book::commit());
      index_book::discard();
      EXPECT_GT(load_sessions_index().at(0).updated_at, stamped_on_file)
          << "the turn's end did not write the waiting touch";
    }
  }
}

}  // namespace
}  // namespace vorrel::store
