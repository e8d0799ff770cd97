// The turn result record, the idempotency store and the persisted send queue.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_road.hpp"
#include "session_api/idempotency.hpp"
#include "session_api/queue_log.hpp"
#include "session_api/send_queue.hpp"
#include "session_api/turn_result.hpp"
#include "store/commit_log.hpp"
#include "store/store_fixture.hpp"
#include "store/tail_file.hpp"
#include "support/folder_syncs.hpp"

namespace vorrel::session_api {
namespace {

namespace fs = std::filesystem;

// A queue change is on the disk once the store's commit log, which records it, is synced whole.
fs::path commit_log_path() {
  return store::commit_log::log_path(store::app_data_root());
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(TurnResultRecord, WritesOptionalKeysOnlyWhenSetAndReadsStrictly) {
  TurnResult queued{
      true, TurnStatus::Queued, "s1", "k", "queued until the current turn ends", "q-ext-1", "hi"};
  EXPECT_EQ(to_compact_json(queued),
            R"({"ok":true,"status":"queued","sessionId":"s1","idempotencyKey":"k",)"
            R"("message":"queued until the current turn ends","queueItemId":"q-ext-1",)"
            R"("queuedPrompt":"hi"})");
  EXPECT_EQ(parse_turn_result(to_compact_json(queued)), queued);
  EXPECT_EQ(to_compact_json(TurnResult{true, TurnStatus::TurnStarted, "s"}),
            R"({"ok":true,"status":"turn_started","sessionId":"s"})");

  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"ok":false,"status":"busy","sessionId":"s","message":null,"extra":1})", true},
      {R"({"ok":false,"status":"Busy","sessionId":"s"})", false},
      {R"({"ok":false,"status":"done","sessionId":"s"})", false},
      {R"({"ok":false,"status":"error"})", false},
      {R"({"ok":false,"status":"error","sessionId":"s","sessionId":"t"})", false},
      {R"({"ok":false,"status":"error","sessionId":"s","message":3})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_turn_result(c.text).has_value(), c.readable) << c.text;
}

class SessionApiFiles : public store::testing::DataRootTest {
 protected:
  // The idempotency file and its tail, as a crash would leave them.
  static std::string on_disk_text() {
    std::string text = read_file(idempotency_file_path());
    if (fs::exists(idempotency_tail_path())) text += read_file(idempotency_tail_path());
    return text;
  }
};

TEST_F(SessionApiFiles, IdempotencyKeepsOneEntryPerKeyNewestLastAndAtMost200) {
  TurnResult first = failed_result(TurnStatus::NotFound, "a", "session not found");
  idempotency_save("k0", first, "p");
  TurnResult second{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("k0", second, "p");
  auto hit = idempotency_lookup("k0");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->result.status, TurnStatus::TurnStarted);
  EXPECT_EQ(hit->result.idempotency_key, "k0");
  EXPECT_FALSE(idempotency_lookup("K0")) << "keys are case-sensitive";
  for (int i = 1; i <= 200; ++i) idempotency_save("k" + std::to_string(i), second, "p");
  EXPECT_FALSE(idempotency_lookup("k0")) << "the oldest entry is evicted";
  EXPECT_TRUE(idempotency_lookup("k200"));
  const auto on_disk = idempotency_entries_on_disk();
  ASSERT_EQ(on_disk.size(), 200u);
  EXPECT_EQ(on_disk.front().key, "k1");
  EXPECT_EQ(on_disk.back().key, "k200");
  auto text = read_file(idempotency_file_path());
  ASSERT_TRUE(core::json::parse(text)) << "the file itself stays one JSON document";
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(mode_of(idempotency_file_path()), 0600u);
}

std::vector<std::string> keys_on_disk() {
  std::vector<std::string> keys;
  for (const auto& e : idempotency_entries_on_disk()) keys.push_back(e.key);
  return keys;
}

TEST_F(SessionApiFiles, SavesAfterTheFirstAreAppendedToATailThatARestartReplays) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  for (const char* key : {"a", "b", "c"}) idempotency_save(key, started, "p");
  EXPECT_EQ(core::json::parse(read_file(idempotency_file_path()))->at("entries").size(), 1u);
  EXPECT_EQ(mode_of(idempotency_tail_path()), 0600u);
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c"}));

  // A crash in the middle of an append: the whole lines count, the broken one does not, and the
  // next save replaces the file instead of appending after the broken line.
  {
    std::ofstream tail(idempotency_tail_path(), std::ios::app);
    tail << R"({"key":"d","res)";
  }
  EXPECT_TRUE(idempotency_lookup("c"));
  EXPECT_FALSE(idempotency_lookup("d"));
  idempotency_save("e", started, "p");
  EXPECT_FALSE(fs::exists(idempotency_tail_path()));
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "e"}));

  // A tail names the file it continues: once the file is replaced (a crash after a whole write,
  // before its tail went), the old tail is never replayed onto the new file.
  idempotency_save("f", started, "p");
  ASSERT_TRUE(fs::exists(idempotency_tail_path()));
  const auto copy = idempotency_file_path().string() + ".copy";
  fs::copy_file(idempotency_file_path(), copy);
  fs::rename(copy, idempotency_file_path());
  EXPECT_FALSE(idempotency_lookup("f"));
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "e"}));
}

// The save that makes the tail file syncs its folder (the key is on the disk only with the
// file's entry in it); a save appended to the open tail syncs the tail alone.
TEST_F(SessionApiFiles, TheSaveThatMakesTheTailSyncsItsFolder) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("a", started, "p");
  ASSERT_FALSE(fs::exists(idempotency_tail_path()));
  vorrel::testing::FolderSyncs syncs;
  idempotency_save("b", started, "p");
  ASSERT_TRUE(fs::exists(idempotency_tail_path()));
  EXPECT_EQ(syncs.taken(), 1);
  idempotency_save("c", started, "p");
  EXPECT_EQ(syncs.taken(), 0);
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c"}));
}

// A save answers only once its key is on the disk: the tail line it appended is synced, whether
// the save made the tail or appended to the one kept open.
TEST_F(SessionApiFiles, EverySaveAppendedToTheTailIsSyncedWithItsLine) {
  const TurnResult started{true, TurnStatus::TurnStarted, "a"};
  idempotency_save("a", started, "p");
  vorrel::testing::FileSyncs syncs;
  for (const char* key : {"b", "c", "d"}) {
    idempotency_save(key, started, "p");
    ASSERT_TRUE(fs::exists(idempotency_tail_path())) << key;
    EXPECT_TRUE(syncs.synced_whole(idempotency_tail_path())) << key;
  }
  EXPECT_EQ(keys_on_disk(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(SessionApiFiles, AnIdempotencyKeyAnswersOnlyItsOwnSessionAndPrompt) {
  idempotency_save("k", TurnResult{true, TurnStatus::TurnStarted, "a"}, "hello");
  auto hit = idempotency_lookup("k");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(matches_request(*hit, "a", "hello"));
  EXPECT_FALSE(matches_request(*hit, "b", "hello"));
  EXPECT_FALSE(matches_request(*hit, "a", "another prompt"));
}

TEST_F(SessionApiFiles, ADamagedIdempotencyFileIsSetAsideNotOverwritten) {
  write_file(idempotency_file_path(), R"({"entries":[{"key":"x"}]})");
  EXPECT_FALSE(idempotency_lookup("x"));
  idempotency_save("new", TurnResult{true, TurnStatus::TurnStarted, "a"}, "p");
  EXPECT_TRUE(idempotency_lookup("new"));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename().string().find("corrupt") != std::string::npos) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), R"({"entries":[{"key":"x"}]})");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(SessionApiFiles, ConcurrentSavesReturnOnlyOnceTheirKeyIsOnDisk) {
  constexpr int kThreads = 8, kPerThread = 20;
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        idempotency_save(key, TurnResult{true, TurnStatus::TurnStarted, "a"}, "p");
        // What a crash right after the answer leaves: the files themselves must hold the key.
        if (on_disk_text().find("\"" + key + "\"") == std::string::npos) ++missing;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(missing.load(), 0);
  const auto text = on_disk_text();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_NE(text.find("\"t" + std::to_string(t) + "-19\""), std::string::npos);
  EXPECT_TRUE(idempotency_lookup("t0-19"));
}

TEST_F(SessionApiFiles, QueueCreatesAPrivateFileAndRefusesWhenFull) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto r = enqueue_external(*ctx, "s", "hi");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, TurnStatus::Queued);
  ASSERT_TRUE(r.queue_item_id);
  EXPECT_EQ(r.queue_item_id->size(), 42u);
  EXPECT_EQ(mode_of(queue_file_path()), 0600u);
  EXPECT_EQ(road.event_names(), std::vector<std::string>{"session://send_queue"});

  road.visible = false;
  for (int i = 1; i < 200; ++i) ASSERT_TRUE(enqueue_external(*ctx, "s", "p").ok) << i;
  EXPECT_EQ(road.event_names().size(), 1u) << "a hidden window gets no announcement";
  auto full = enqueue_external(*ctx, "s", "one too many");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.status, TurnStatus::RetryLater);
  auto items = read_queue();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 200u);
  EXPECT_EQ(items->front().item_id, *r.queue_item_id) << "no acknowledged prompt is dropped";
}

TEST_F(SessionApiFiles, ATakenItemGoesBackWithItsIdInItsPlace) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto a1 = enqueue_external(*ctx, "a", "first");
  auto b1 = enqueue_external(*ctx, "b", "other");
  auto a2 = enqueue_external(*ctx, "a", "second");
  auto taken = take_first_of_session("b");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.item_id, *b1.queue_item_id);
  ASSERT_TRUE(requeue_at(taken->first, taken->second));
  auto items = read_queue();
  ASSERT_TRUE(items);
  std::vector<std::string> ids;
  for (const auto& i : *items) ids.push_back(i.item_id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{*a1.queue_item_id, *b1.queue_item_id, *a2.queue_item_id}));
}

TEST_F(SessionApiFiles, ADamagedQueueReadsAsNothingAndIsSetAsideBeforeTheNextWrite) {
  write_file(queue_file_path(), R"({"items":[{"sessionId":"s","itemId":"q","prompt":"p"}]})");
  EXPECT_FALSE(read_queue());
  testing::FakeRoad road;
  EXPECT_TRUE(enqueue_external(*road.context(), "s", "p").ok);
  EXPECT_EQ(read_queue()->size(), 1u);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(root()))
    aside |= e.path().filename().string().find("corrupt") != std::string::npos;
  EXPECT_TRUE(aside);
}

std::vector<std::string> item_ids(const std::optional<std::vector<PersistedQueueItem>>& items) {
  std::vector<std::string> ids;
  for (const auto& i : items.value_or(std::vector<PersistedQueueItem>{})) ids.push_back(i.item_id);
  return ids;
}

// Once the queue file exists, a change is one line appended to the log beside it: the file is not
// written again, and what a restart reads (the file, then the log) is the queue itself.
TEST_F(SessionApiFiles, QueueChangesAreAppendedToALogThatARestartReplays) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto a1 = enqueue_external(*ctx, "a", "first");
  const auto made = store::identity_of(queue_file_path());
  ASSERT_TRUE(enqueue_external(*ctx, "b", "other").ok);
  auto a2 = enqueue_external(*ctx, "a", "second");
  auto taken = take_first_of_session("a");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.item_id, *a1.queue_item_id);
  ASSERT_TRUE(requeue_at(taken->first, taken->second));
  ASSERT_TRUE(take_first_of_session("b"));

  EXPECT_EQ(store::identity_of(queue_file_path()), made) << "no whole write per change";
  EXPECT_EQ(mode_of(queue_tail_path()), 0600u);
  const std::vector<std::string> queue = {*a1.queue_item_id, *a2.queue_item_id};
  EXPECT_EQ(item_ids(read_queue()), queue);
  EXPECT_EQ(item_ids(queue_items_on_disk()), queue);

  // A crash in the middle of an append: the whole lines count, the cut one does not, and the next
  // change replaces the file instead of appending after the cut line.
  {
    std::ofstream log(queue_tail_path(), std::ios::app);
    log << R"({"add":{"sessionId":"c","itemId":"q-ext-cut",)";
  }
  EXPECT_EQ(item_ids(read_queue()), queue);
  auto c1 = enqueue_external(*ctx, "c", "after the cut");
  EXPECT_FALSE(fs::exists(queue_tail_path()));
  const std::vector<std::string> longer = {*a1.queue_item_id, *a2.queue_item_id, *c1.queue_item_id};
  EXPECT_EQ(item_ids(queue_items_on_disk()), longer);

  // A log names the file it continues: once the file is replaced (a crash after a whole write,
  // before its log went), the old log is never replayed onto the new file.
  ASSERT_TRUE(enqueue_external(*ctx, "d", "in the log").ok);
  ASSERT_TRUE(fs::exists(queue_tail_path()));
  const auto copy = queue_file_path().string() + ".copy";
  fs::copy_file(queue_file_path(), copy);
  fs::rename(copy, queue_file_path());
  EXPECT_EQ(item_ids(read_queue()), longer);
  EXPECT_EQ(item_ids(queue_items_on_disk()), longer);
}

// A queue file written before the log existed is the whole queue: it is read as it is, continued
// by the log, and written whole again once the queue is empty, so that the file alone says so.
TEST_F(SessionApiFiles, AQueueFileWithoutALogIsReadAndContinued) {
  const std::string earlier = R"({
  "items": [
    {
      "sessionId": "a",
      "itemId": "q-ext-1",
      "prompt": "one",
      "createdAt": 1
    },
    {
      "sessionId": "b",
      "itemId": "q-ext-2",
      "prompt": "two",
      "createdAt": -2
    }
  ]
})";
  write_file(queue_file_path(), earlier);
  EXPECT_EQ(item_ids(read_queue()), (std::vector<std::string>{"q-ext-1", "q-ext-2"}));
  testing::FakeRoad road;
  auto added = enqueue_external(*road.context(), "a", "three");
  EXPECT_EQ(read_file(queue_file_path()), earlier);
  const std::vector<std::string> all = {"q-ext-1", "q-ext-2", *added.queue_item_id};
  EXPECT_EQ(item_ids(queue_items_on_disk()), all);

  for (const char* session : {"b", "a", "a"}) ASSERT_TRUE(take_first_of_session(session));
  EXPECT_FALSE(fs::exists(queue_tail_path()));
  EXPECT_EQ(read_file(queue_file_path()), "{\n  \"items\": []\n}");
  EXPECT_EQ(mode_of(queue_file_path()), 0600u);
}

// A drain's take that empties the queue is one synced line of the log: the file is written whole
// by the fold that finds the queue still empty, and not while an item waits.
TEST_F(SessionApiFiles, ADrainsTakeThatEmptiesTheQueueLeavesTheWholeFileToTheFold) {
  testing::FakeRoad road;
  auto ctx = road.context();
  ASSERT_TRUE(enqueue_external(*ctx, "a", "one").ok);
  const std::string file_before = read_file(queue_file_path());
  {
    vorrel::testing::FileSyncs syncs;
    ASSERT_TRUE(take_first_of_session("a", false));
    EXPECT_TRUE(syncs.synced_whole(commit_log_path()));
  }
  EXPECT_EQ(read_file(queue_file_path()), file_before);
  EXPECT_TRUE(item_ids(queue_items_on_disk()).empty());
  EXPECT_TRUE(item_ids(read_queue()).empty());

  // An item queued meanwhile keeps the log: the fold has nothing to do.
  auto added = enqueue_external(*ctx, "a", "two");
  ASSERT_TRUE(added.ok);
  fold_empty_queue();
  EXPECT_TRUE(fs::exists(queue_tail_path()));
  EXPECT_EQ(item_ids(queue_items_on_disk()), (std::vector<std::string>{*added.queue_item_id}));

  ASSERT_TRUE(take_first_of_session("a", false));
  fold_empty_queue();
  EXPECT_FALSE(fs::exists(queue_tail_path()));
  EXPECT_EQ(read_file(queue_file_path()), "{\n  \"items\": []\n}");
  EXPECT_TRUE(item_ids(queue_items_on_disk()).empty());
  // A second fold finds nothing to write.
  fold_empty_queue();
  EXPECT_FALSE(fs::exists(queue_tail_path()));
}

// A queued submission's key is on the disk with its item, so that its answer needs no save of its
// own; a take that writes the queue file whole saves it in the idempotency store first.
TEST_F(SessionApiFiles, AQueuedItemCarriesItsKeyUntilItsTakeSavesIt) {
  testing::FakeRoad road;
  auto queued = enqueue_external(*road.context(), "a", "later", std::string("k"));
  ASSERT_TRUE(queued.ok);
  ASSERT_EQ(queue_items_on_disk()->size(), 1u);
  EXPECT_EQ(queue_items_on_disk()->front().idempotency_key, "k");
  EXPECT_TRUE(keys_on_disk().empty());
  for (bool taken : {false, true}) {
    if (taken) {
      ASSERT_TRUE(take_first_of_session("a"));
      EXPECT_EQ(keys_on_disk(), std::vector<std::string>{"k"});
    }
    auto hit = idempotency_lookup("k");
    ASSERT_TRUE(hit) << taken;
    EXPECT_EQ(hit->result.status, TurnStatus::Queued);
    EXPECT_EQ(hit->result.queue_item_id, queued.queue_item_id);
    EXPECT_EQ(hit->result.idempotency_key, "k");
    EXPECT_TRUE(matches_request(*hit, "a", "later"));
    EXPECT_FALSE(matches_request(*hit, "a", "another prompt"));
  }
}

// A drain's take of an item with a key is the key's record while its line is in the log: the one
// sync of the take serves both, the idempotency store is not written, and a restart reads the
// record from the log. The fold that lets the log go puts the record in the store first.
TEST_F(SessionApiFiles, AKeyedTakeIsItsKeysRecordInTheLogUntilTheFoldSavesIt) {
  testing::FakeRoad road;
  auto ctx = road.context();
  auto queued = enqueue_external(*ctx, "a", "later", std::string("k"));
  ASSERT_TRUE(queued.ok);
  ASSERT_TRUE(enqueue_external(*ctx, "a", "keeps the log").ok);
  const auto answers_as_queued = [&](const char* when) {
    auto hit = idempotency_lookup("k");
    ASSERT_TRUE(hit) << when;
    EXPECT_EQ(hit->result.status, TurnStatus::Queued) << when;
    EXPECT_EQ(hit->result.queue_item_id, queued.queue_item_id) << when;
    EXPECT_TRUE(matches_request(*hit, "a", "later")) << when;
  };
  {
    vorrel::testing::FileSyncs syncs;
    ASSERT_TRUE(take_first_of_session("a", false));
    EXPECT_TRUE(syncs.synced_whole(commit_log_path()));
  }
  EXPECT_FALSE(fs::exists(idempotency_file_path()));
  EXPECT_FALSE(fs::exists(idempotency_tail_path()));
  EXPECT_EQ(keys_on_disk(), std::vector<std::string>{"k"});
  answers_as_queued("taken");

  ASSERT_TRUE(take_first_of_session("a", false));
  fold_empty_queue();
  EXPECT_FALSE(fs::exists(queue_tail_path()));
  EXPECT_TRUE(fs::exists(idempotency_file_path()));
  EXPECT_EQ(keys_on_disk(), std::vector<std::string>{"k"});
  answers_as_queued("folded");
}

// A drain's take that syncs holds the next items of its session in the same sync; each of them is
// then taken with a line that is written before the take returns but not synced. What a restart
// in this boot reads (a kill of the host keeps what was written) still has the held items and
// lacks the taken ones; a restart of the machine reads a hold as queued too, so that a prompt
// still waiting its turn is never lost. The application's end writes the held items back as plain
// ones, and their next take syncs again.
TEST_F(SessionApiFiles, ADrainsTakeHoldsTheNextItemsOfItsSessionInItsOneSync) {
  // The ids of the items on the disk as a host started after a restart reads them.
  const auto ids_in_another_boot = [&] {
    auto items = parse_queue(read_file(queue_file_path()));
    if (!items) return std::vector<std::string>{"damaged"};
    if (fs::exists(queue_tail_path()))
      (void)replay_queue_log(read_file(queue_tail_path()), store::identity_of(queue_file_path()),
                             *items);
    return item_ids(items);
  };
  testing::FakeRoad road;
  auto ctx = road.context();
  std::vector<std::string> ids;
  for (const char* session : {"a", "b", "a", "a", "a"})
    ids.push_back(*enqueue_external(*ctx, session, "p").queue_item_id);
  const auto a0 = ids[0], b0 = ids[1], a1 = ids[2], a2 = ids[3], a3 = ids[4];
  struct Step {
    const char* session;
    std::string taken;
    bool synced;
    std::vector<std::string> on_disk, in_another_boot;
  } steps[] = {
      {"a", a0, true, {b0, a1, a2, a3}, {b0, a1, a2, a3}},
      {"a", a1, false, {b0, a2, a3}, {b0, a2, a3}},
      {"b", b0, true, {a2, a3}, {a2, a3}},
      {"a", a2, false, {a3}, {a3}},
  };
  for (const auto& step : steps) {
    vorrel::testing::FileSyncs syncs;
    auto taken = take_first_of_session(step.session, false);
    ASSERT_TRUE(taken) << step.taken;
    EXPECT_EQ(taken->first.item_id, step.taken);
    EXPECT_EQ(syncs.synced_whole(commit_log_path()), step.synced) << step.taken;
    EXPECT_EQ(item_ids(queue_items_on_disk()), step.on_disk) << step.taken;
    EXPECT_EQ(ids_in_another_boot(), step.in_another_boot) << step.taken;
  }
  ASSERT_TRUE(requeue_at({"a", a2, "p", 0, std::nullopt}, 0));
  release_holds();
  EXPECT_FALSE(fs::exists(queue_tail_path()));
  EXPECT_EQ(ids_in_another_boot(), (std::vector<std::string>{a2, a3}));
  EXPECT_EQ(item_ids(read_queue()), (std::vector<std::string>{a2, a3}));
  ASSERT_TRUE(enqueue_external(*ctx, "a", "keeps the log").ok);
  for (const auto& id : {a2, a3}) {
    vorrel::testing::FileSyncs syncs;
    auto taken = take_first_of_session("a");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->first.item_id, id);
    EXPECT_TRUE(syncs.synced_whole(commit_log_path())) << id;
  }
}

// A change is answered only once its line is on the disk (through the commit log).
TEST_F(SessionApiFiles, EveryQueueChangeIsSyncedBeforeItIsAnswered) {
  testing::FakeRoad road;
  auto ctx = road.context();
  ASSERT_TRUE(enqueue_external(*ctx, "a", "makes the file").ok);
  vorrel::testing::FileSyncs syncs;
  for (const char* prompt : {"b", "c", "d"}) {
    ASSERT_TRUE(enqueue_external(*ctx, "a", prompt).ok);
    EXPECT_TRUE(syncs.synced_whole(commit_log_path())) << prompt;
  }
  ASSERT_TRUE(take_first_of_session("a"));
  EXPECT_TRUE(syncs.synced_whole(commit_log_path())) << "a take";
}

// The disk syncs of regular files while it lives; the first one waits until it is let go.
class HeldSyncs {
 public:
  HeldSyncs() : previous_(core::fs::set_sync_call_for_tests(&record)) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.files = 0;
    s.entered = s.released = false;
  }
  ~HeldSyncs() {
    let_go();
    core::fs::set_sync_call_for_tests(previous_);
  }
  bool wait_entered() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.entered; });
  }
  void let_go() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.released = true;
    s.changed.notify_all();
  }
  int files() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.files;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int files = 0;
    bool entered = false, released = false;
  };
  static State& state() {
    static State s;
    return s;
  }
  static int record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      auto& s = state();
      std::unique_lock lock(s.mutex);
      ++s.files;
      s.entered = true;
      s.changed.notify_all();
      s.changed.wait(lock, [&] { return s.released; });
    }
    return ::fsync(fd);
  }
  core::fs::SyncCall previous_;
};

// Posts that arrive while a change is being synced wait for the next sync and share it, instead of
// each taking one of its own in turn.
TEST_F(SessionApiFiles, ChangesThatArriveTogetherShareOneSync) {
  testing::FakeRoad road;
  auto ctx = road.context();
  road.visible = false;
  ASSERT_TRUE(enqueue_external(*ctx, "a", "makes the file").ok);
  constexpr int kPosts = 8;
  std::atomic<int> accepted{0};
  // Joined on every way out, a failed check's too: after the held syncs are let go.
  std::vector<std::jthread> posts;
  {
    HeldSyncs syncs;
    posts.emplace_back([&] { accepted += enqueue_external(*ctx, "a", "0").ok; });
    ASSERT_TRUE(syncs.wait_entered());
    for (int i = 1; i < kPosts; ++i)
      posts.emplace_back(
          [&, i] { accepted += enqueue_external(*ctx, "s" + std::to_string(i), "p").ok; });
    // The later posts reach the queue while the first one's sync is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    syncs.let_go();
    for (auto& t : posts) t.join();
    EXPECT_LE(syncs.files(), 4) << "syncs for " << kPosts << " posts";
  }
  EXPECT_EQ(accepted.load(), kPosts);
  EXPECT_EQ(queue_items_on_disk()->size(), 1u + kPosts);
}

// A change whose write fails is answered as failed and is in the queue neither now nor after a
// restart; the next change is stored as usual.
TEST_F(SessionApiFiles, AChangeTheDiskRefusesIsAnsweredAsFailedAndNeverStored) {
  testing::FakeRoad road;
  auto ctx = road.context();
  ASSERT_TRUE(enqueue_external(*ctx, "a", "first").ok);
  ASSERT_TRUE(enqueue_external(*ctx, "a", "in the log").ok);
  const auto queue = item_ids(read_queue());
  auto previous = core::fs::set_sync_call_for_tests([](int) {
    errno = EIO;
    return -1;
  });
  auto refused = enqueue_external(*ctx, "a", "refused");
  auto refused_take = take_first_of_session("a");
  core::fs::set_sync_call_for_tests(previous);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, TurnStatus::RetryLater);
  EXPECT_FALSE(refused_take);
  EXPECT_EQ(item_ids(read_queue()), queue);
  EXPECT_EQ(item_ids(queue_items_on_disk()), queue);

  auto later = enqueue_external(*ctx, "a", "later");
  ASSERT_TRUE(later.ok);
  auto expected = queue;
  expected.push_back(*later.queue_item_id);
  EXPECT_EQ(item_ids(read_queue()), expected);
  EXPECT_EQ(item_ids(queue_items_on_disk()), expected);
}

}  // namespace
}  // namespace vorrel::session_api
