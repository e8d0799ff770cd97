// The checks of a send, the connect and send within the limit, and the drain of the queue,
// against a fake send road.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "fake_road.hpp"
#include "session_api/send_step.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/prompt_task.hpp"
#include "store/journal_book.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_book.hpp"
#include "store/store_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::session_api {
namespace {

namespace fs = std::filesystem;

class SessionApiSend : public store::testing::DataRootTest {
 protected:
  std::string add_project(const std::string& id, bool trusted, const fs::path& path) {
    store::Project p;
    p.id = id;
    p.name = "Project " + id;
    p.path = path.string();
    p.trusted = trusted;
    projects_.push_back(p);
    EXPECT_TRUE(store::save_projects(projects_));
    return id;
  }
  std::string add_session(std::optional<std::string> project = std::nullopt) {
    auto row = store::create_session(
        project ? std::optional<std::string_view>(*project) : std::nullopt, "t", false);
    EXPECT_TRUE(row) << row.error();
    return row.value().id;
  }
  std::vector<std::string> queued_ids() {
    std::vector<std::string> ids;
    for (const auto& i : read_queue().value_or(std::vector<PersistedQueueItem>{}))
      ids.push_back(i.session_id + ":" + i.prompt);
    return ids;
  }

  testing::FakeRoad road;
  std::vector<store::Project> projects_;
};

TEST_F(SessionApiSend, PrepareRefusesWithTheTextsOfEachCheck) {
  auto folder = root() / "work";
  fs::create_directories(folder);
  auto plain = add_session();
  auto untrusted = add_session(add_project("p-untrusted", false, folder));
  auto missing = add_session(add_project("p-missing", true, root() / "gone"));
  auto trusted = add_session(add_project("p-ok", true, folder));
  ASSERT_TRUE(store::update_sessions_index([&](auto& rows) -> std::expected<void, std::string> {
    for (auto& r : rows)
      if (r.id == plain) r.project_id = "p-deleted";
    return {};
  }));
  struct Case {
    std::string session, prompt;
    TurnStatus status;
    std::string message;
  } cases[] = {
      {trusted, " \n\t ", TurnStatus::Error, "empty prompt"},
      {"nope", "hi", TurnStatus::NotFound, "session not found"},
      {plain, "hi", TurnStatus::Error, "project not found: p-deleted"},
      {untrusted, "hi", TurnStatus::Error, "project not trusted: Project p-untrusted"},
      {missing, "hi", TurnStatus::Error, "project path missing: Project p-missing"},
  };
  for (const auto& c : cases) {
    auto r = prepare_send(c.session, c.prompt);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().status, c.status) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().session_id, c.session);
  }
  auto ok = prepare_send(trusted, "  do it \n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->prompt, "do it");
  EXPECT_EQ(ok->cwd, folder.string());
}

// The checks are answered from the host's models of the index and the projects, not from the
// files: a change by any writer of either file, made just before a send, is seen by it. Each case
// first has the send checked (so that what was loaded before is at hand), then writes, then checks
// again.
TEST_F(SessionApiSend, PrepareSeesEveryWriterOfTheIndexAndTheProjects) {
  const auto folder = root() / "work";
  fs::create_directories(folder);
  const auto projects_file = store::projects_path();
  // The cases replace and remove these files: only ever the test's own.
  const auto own = [&](const fs::path& path) {
    const auto rel = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(root()));
    return !rel.empty() && *rel.begin() != "..";
  };
  ASSERT_TRUE(own(projects_file)) << projects_file;
  ASSERT_TRUE(own(store::sessions_index_path())) << store::sessions_index_path();
  // Another process's writes: the file replaced (a new inode), or rewritten where it is.
  const auto replace = [](const fs::path& path, const std::string& text) {
    const fs::path other = path.string() + ".other";
    std::ofstream(other, std::ios::binary) << text;
    fs::rename(other, path);
  };
  const auto rewrite_in_place = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const auto without = [&](const std::string& id) {
    auto list = projects_;
    std::erase_if(list, [&](const store::Project& p) { return p.id == id; });
    return list;
  };
  const auto untrusted = [&](const std::string& id) {
    auto list = projects_;
    for (auto& p : list)
      if (p.id == id) p.trusted = false;
    return list;
  };
  const auto set_row = [](const std::string& session, auto change) {
    auto rows = store::load_sessions_index();
    for (auto& r : rows)
      if (r.id == session) {
        change(r);
        ASSERT_TRUE(store::upsert_session_meta(r));
      }
  };
  struct Case {
    const char* writer;
    std::function<void(const std::string& session, const std::string& project)> write;
    TurnStatus status;    // TurnStarted: the send is prepared
    std::string message;  // one ending in a space is followed by the case's project id
  };
  const std::vector<Case> cases = {
      {"save_projects (the project list's edits, the composer, the settings' migration)",
       [&](auto&, auto& project) { ASSERT_TRUE(store::save_projects(untrusted(project))); },
       TurnStatus::Error, "project not trusted: Project "},
      {"another process replaces projects.json",
       [&](auto&, auto& project) {
         replace(projects_file, store::projects_to_pretty_json(without(project)));
       },
       TurnStatus::Error, "project not found: "},
      {"another process rewrites projects.json in place",
       [&](auto&, auto& project) {
         rewrite_in_place(projects_file, store::projects_to_pretty_json(untrusted(project)));
       },
       TurnStatus::Error, "project not trusted: Project "},
      {"projects.json removed", [&](auto&, auto&) { fs::remove(projects_file); }, TurnStatus::Error,
       "project not found: "},
      {"the project's folder removed", [&](auto&, auto&) { fs::remove_all(folder); },
       TurnStatus::Error, "project path missing: Project "},
      {"update_sessions_index (every module's index update)",
       [&](auto& session, auto&) {
         ASSERT_TRUE(store::update_sessions_index([&](auto& rows) {
           for (auto& r : rows)
             if (r.id == session) r.project_id = "p-elsewhere";
           return std::expected<void, std::string>{};
         }));
       },
       TurnStatus::Error, "project not found: p-elsewhere"},
      {"upsert_session_meta (a row's tail line)",
       [&](auto& session, auto&) {
         set_row(session, [&](store::SessionMeta& r) { r.project_id = "p-moved"; });
       },
       TurnStatus::Error, "project not found: p-moved"},
      {"remove_session_meta",
       [&](auto& session, auto&) { (void)store::remove_session_meta(session); },
       TurnStatus::NotFound, "session not found"},
      {"another process replaces sessions_index.json",
       [&](auto&, auto&) {
         (void)store::index_book::flush();
         replace(store::sessions_index_path(), "[]");
       },
       TurnStatus::NotFound, "session not found"},
      {"a row's worktree set",
       [&](auto& session, auto&) {
         set_row(session,
                 [&](store::SessionMeta& r) { r.worktree_path = (root() / "tree").string(); });
       },
       TurnStatus::TurnStarted, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    fs::create_directories(folder);
    const std::string project = add_project("p" + std::to_string(n++), true, folder);
    const std::string session = add_session(project);
    ASSERT_TRUE(prepare_send(session, "hi"));
    c.write(session, project);
    const auto r = prepare_send(session, "hi");
    if (c.status == TurnStatus::TurnStarted) {
      ASSERT_TRUE(r) << r.error().message.value_or("");
      EXPECT_EQ(r->cwd, (root() / "tree").string());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().status, c.status);
      // A message ending in a space names the case's project.
      EXPECT_EQ(r.error().message, c.message.ends_with(' ') ? c.message + project : c.message);
    }
    // What the case changed goes back before the next: the list as the test keeps it.
    ASSERT_TRUE(store::save_projects(projects_));
  }
}

TEST_F(SessionApiSend, SendErrorsAreClassifiedAndABusySessionQueues) {
  auto ctx = road.context();
  road.send_errors = {
      {"still", "Turn STILL RUNNING"}, {"gone", "Session Not Found"}, {"bad", "boom"}};
  road.connect_errors = {{"noconnect", "agent exited"}};
  road.set_busy("busy", true);
  struct Case {
    std::string session;
    TurnStatus status;
    std::optional<std::string> message;
  } cases[] = {
      {"idle", TurnStatus::TurnStarted, std::nullopt},
      {"busy", TurnStatus::Queued, std::string(kQueuedMessage)},
      {"still", TurnStatus::Queued, std::string(kQueuedMessage)},
      {"gone", TurnStatus::NotFound, "Session Not Found"},
      {"bad", TurnStatus::Error, "boom"},
      {"noconnect", TurnStatus::Error, "connect failed: agent exited"},
  };
  for (const auto& c : cases) {
    auto r = send_or_queue(*ctx, {c.session, "p", std::nullopt});
    EXPECT_EQ(r.status, c.status) << c.session;
    EXPECT_EQ(r.message, c.message) << c.session;
  }
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{"idle", "p"}}));
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"busy:p", "still:p"}));
}

TEST_F(SessionApiSend, ASlowConnectAnswersRetryLaterAndNeverSendsLate) {
  auto ctx = road.context();
  road.connect_delay = std::chrono::milliseconds(300);
  auto r = send_or_queue(*ctx, {"s", "p", std::nullopt}, std::chrono::milliseconds(50));
  EXPECT_EQ(r.status, TurnStatus::RetryLater);
  EXPECT_EQ(r.message, std::string(kRetryLaterMessage));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(road.sent_now().empty()) << "the abandoned connect must not send the prompt";
}

// The threads the connects run on are reused: one stuck in a connect must not hold up the next
// sends, and once it is let go its thread serves later sends too.
TEST_F(SessionApiSend, AConnectThatHangsHoldsUpNoOtherSend) {
  auto base = road.context();
  auto ctx = std::make_shared<ApiContext>(*base);
  std::mutex mutex;
  std::condition_variable released;
  bool let_go = false;
  std::atomic<int> connects{0}, finished{0};
  ctx->road.connect =
      [&](const std::string& id,
          const std::optional<std::string>& cwd) -> std::expected<void, std::string> {
    ++connects;
    if (id == "stuck") {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return let_go; });
    }
    auto r = base->road.connect(id, cwd);
    ++finished;
    return r;
  };
  auto stuck = send_or_queue(*ctx, {"stuck", "p", std::nullopt}, std::chrono::milliseconds(50));
  EXPECT_EQ(stuck.status, TurnStatus::RetryLater);
  for (int i = 0; i < 5; ++i) {
    auto r = send_or_queue(*ctx, {"s" + std::to_string(i), "p", std::nullopt});
    EXPECT_EQ(r.status, TurnStatus::TurnStarted) << i;
  }
  {
    std::lock_guard lock(mutex);
    let_go = true;
  }
  released.notify_all();
  for (int i = 5; i < 10; ++i) {
    auto r = send_or_queue(*ctx, {"s" + std::to_string(i), "p", std::nullopt});
    EXPECT_EQ(r.status, TurnStatus::TurnStarted) << i;
  }
  EXPECT_EQ(connects.load(), 11);
  // The let-go connect ends on its own; the test's locals it uses must outlive it.
  EXPECT_TRUE(vorrel::testing::eventually([&] { return finished.load() == 11; }));
  auto sent = road.sent_now();
  ASSERT_EQ(sent.size(), 10u);
  for (const auto& [id, prompt] : sent) EXPECT_NE(id, "stuck");
}

TEST_F(SessionApiSend, DrainSendsOnePromptPerIdleSessionPerPassInOrder) {
  auto ctx = road.context();
  auto a = add_session();
  auto b = add_session();
  road.set_busy(a, true);
  auto a1 = enqueue_external(*ctx, a, "a1");
  enqueue_external(*ctx, a, "a2");
  auto b1 = enqueue_external(*ctx, b, "b1");
  drain_external_queue(*ctx);
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{b, "b1"}}))
      << "the busy session does not hold up the other";
  road.set_busy(a, false);
  drain_external_queue(*ctx);
  drain_external_queue(*ctx);
  EXPECT_EQ(road.sent_now(),
            (std::vector<std::pair<std::string, std::string>>{{b, "b1"}, {a, "a1"}, {a, "a2"}}));
  EXPECT_TRUE(read_queue()->empty());
  int takes = 0;
  for (const auto& [name, payload] : road.events)
    if (name == "session://send_queue_take") {
      ++takes;
      if (payload["sessionId"] == b) {
        EXPECT_EQ(payload["itemId"], *b1.queue_item_id);
      }
      if (payload["sessionId"] == a && takes == 2) {
        EXPECT_EQ(payload["itemId"], *a1.queue_item_id);
      }
    }
  EXPECT_EQ(takes, 3);
}

TEST_F(SessionApiSend, AQueuedPromptGoesWhenTheTurnEndsWithoutWaitingForATick) {
  auto ctx = road.context();
  auto a = add_session();
  road.set_busy(a, true);
  enqueue_external(*ctx, a, "next");
  follow_turn_ends(ctx);
  road.set_busy(a, false);
  road.end_turn(a);
  (void)vorrel::testing::eventually([&] { return !road.sent_now().empty(); });
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{a, "next"}}));
}

TEST_F(SessionApiSend, DrainDropsGoneSessionsAndKeepsFailedItemsInPlace) {
  auto ctx = road.context();
  auto folder = root() / "work";
  fs::create_directories(folder);
  auto untrusted = add_session(add_project("p-u", false, folder));
  auto failing = add_session();
  road.send_errors[failing] = "agent crashed";
  enqueue_external(*ctx, "deleted-session", "lost");
  auto u = enqueue_external(*ctx, untrusted, "wait");
  auto f = enqueue_external(*ctx, failing, "retry me");
  road.events.clear();
  drain_external_queue(*ctx);
  auto items = read_queue();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].item_id, *u.queue_item_id);
  EXPECT_EQ((*items)[1].item_id, *f.queue_item_id);
  EXPECT_EQ(road.event_names(), std::vector<std::string>{"session://send_queue"})
      << "only the failed send is announced again";
  EXPECT_EQ(road.events[0].second["itemId"], *f.queue_item_id);
}

// An item leaves the queue file only once its prompt went out: a send that fails while the file
// cannot be written leaves it where it was, and a later pass sends it.
TEST_F(SessionApiSend, AnItemWhoseSendFailsStaysInItsPlaceWhileTheQueueCannotBeWritten) {
  auto ctx = road.context();
  auto failing = add_session();
  auto waiting = add_session();
  road.set_busy(waiting, true);
  road.send_errors[failing] = "agent crashed";
  auto f = enqueue_external(*ctx, failing, "retry me");
  auto w = enqueue_external(*ctx, waiting, "later");
  // Once the send begins, the queue file can no longer be written: its writes fail to reach the
  // disk.
  core::fs::SyncCall previous_sync = nullptr;
  bool blocked = false;
  road.during_send = [&] {
    if (std::exchange(blocked, true)) return;
    previous_sync = core::fs::set_sync_call_for_tests([](int) {
      errno = EIO;
      return -1;
    });
  };
  drain_external_queue(*ctx);
  road.during_send = nullptr;
  auto while_blocked = queued_ids();
  if (blocked) core::fs::set_sync_call_for_tests(previous_sync);

  drain_external_queue(*ctx);
  auto items = read_queue();
  road.send_errors.clear();
  drain_external_queue(*ctx);

  EXPECT_EQ(while_blocked, (std::vector<std::string>{failing + ":retry me", waiting + ":later"}))
      << "the failed send's item never left the queue";
  ASSERT_TRUE(items);
  std::vector<std::string> ids;
  for (const auto& i : *items) ids.push_back(i.item_id);
  EXPECT_EQ(ids, (std::vector<std::string>{*f.queue_item_id, *w.queue_item_id}))
      << "the item keeps its id and its place, ahead of the later one";
  EXPECT_EQ(road.sent_now(),
            (std::vector<std::pair<std::string, std::string>>{{failing, "retry me"}}));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{waiting + ":later"});
}

// At the application's end the agents are stopped, which ends their turns: once the queue is
// closed, neither such a turn end nor a tick takes a queued prompt out of the file.
TEST_F(SessionApiSend, AClosedQueueKeepsItsPromptsThroughTurnEndsAndPasses) {
  auto ctx = road.context();
  auto a = add_session();
  road.set_busy(a, true);
  enqueue_external(*ctx, a, "later");
  follow_turn_ends(ctx);
  EXPECT_TRUE(close_queue_drains(*ctx, std::chrono::seconds(1)));
  road.set_busy(a, false);
  road.end_turn(a);
  start_drain_pass(ctx);
  drain_external_queue(*ctx);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(road.sent_now().empty());
  EXPECT_EQ(queued_ids(), std::vector<std::string>{a + ":later"});
}

// A pass under way when the queue closes is waited for: what it took is sent or back in the file
// when the close returns, never out of both.
TEST_F(SessionApiSend, ClosingWaitsForAPassUnderWayToFinishWithWhatItTook) {
  auto base = road.context();
  auto ctx = std::make_shared<ApiContext>(*base);
  std::mutex mutex;
  std::condition_variable released;
  bool let_go = false, connecting = false;
  ctx->road.connect =
      [&](const std::string& id,
          const std::optional<std::string>& cwd) -> std::expected<void, std::string> {
    {
      std::unique_lock lock(mutex);
      connecting = true;
      released.notify_all();
      released.wait(lock, [&] { return let_go; });
    }
    return base->road.connect(id, cwd);
  };
  auto a = add_session();
  auto b = add_session();
  enqueue_external(*ctx, a, "first");
  enqueue_external(*ctx, b, "second");
  std::thread pass([&] { drain_external_queue(*ctx); });
  {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return connecting; });
  }
  EXPECT_FALSE(close_queue_drains(*ctx, std::chrono::milliseconds(50)))
      << "the pass is still in its connect";
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    let_go = true;
    released.notify_all();
  });
  EXPECT_TRUE(close_queue_drains(*ctx, std::chrono::seconds(10)));
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{a, "first"}}));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{b + ":second"})
      << "the pass took nothing after the close";
  letting_go.join();
  pass.join();
}

// A pass whose connect does not come back before the application ends: what it took is written
// back to its place, and the pass, let go after that, neither sends it nor puts it back twice.
TEST_F(SessionApiSend, APromptHeldPastTheEndsWaitGoesBackToItsPlace) {
  auto base = road.context();
  auto ctx = std::make_shared<ApiContext>(*base);
  std::mutex mutex;
  std::condition_variable released;
  bool let_go = false, connecting = false;
  ctx->road.connect =
      [&](const std::string& id,
          const std::optional<std::string>& cwd) -> std::expected<void, std::string> {
    {
      std::unique_lock lock(mutex);
      connecting = true;
      released.notify_all();
      released.wait(lock, [&] { return let_go; });
    }
    return base->road.connect(id, cwd);
  };
  auto a = add_session();
  auto b = add_session();
  enqueue_external(*ctx, a, "first");
  enqueue_external(*ctx, a, "after it");
  enqueue_external(*ctx, b, "second");
  std::thread pass([&] { drain_external_queue(*ctx); });
  {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return connecting; });
  }
  EXPECT_FALSE(close_queue_drains(*ctx, std::chrono::milliseconds(50)));
  EXPECT_TRUE(give_back_held_prompt());
  EXPECT_FALSE(give_back_held_prompt()) << "given back once";
  const std::vector<std::string> whole = {a + ":first", a + ":after it", b + ":second"};
  EXPECT_EQ(queued_ids(), whole) << "back in its place, before the connect ends";
  {
    std::lock_guard lock(mutex);
    let_go = true;
    released.notify_all();
  }
  pass.join();
  EXPECT_TRUE(road.sent_now().empty());
  EXPECT_EQ(queued_ids(), whole) << "the pass put nothing back a second time";
}

// A queued prompt goes out as the message of the item's id, and the item leaves the queue only
// then: after a kill of the host between the two, the next pass finds the prompt in the chat's
// journal. Answered there, it is taken without a second send; ending the journal (a send's
// failure note after it at most), it may never have reached the agent and goes out again as the
// same message.
TEST_F(SessionApiSend, AQueuedPromptAlreadyInTheJournalIsTakenWithoutASecondSend) {
  struct Case {
    const char* name;
    std::vector<const char*> after;  // the roles of the rows after the prompt's own; none: absent
    bool in_journal;
    bool sent_again;
  };
  const std::vector<Case> cases = {
      {"absent", {}, false, true},
      {"the journal's last", {}, true, true},
      {"only a failed send's note after it", {"failure"}, true, true},
      {"answered", {"assistant"}, true, false},
      {"answered, then a failure note", {"assistant", "failure"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = road.context();
    const auto session = add_session();
    const auto queued = enqueue_external(*ctx, session, "the prompt", std::nullopt);
    ASSERT_EQ(queued.status, TurnStatus::Queued);
    ASSERT_TRUE(queued.queue_item_id);
    const std::string item = *queued.queue_item_id;
    if (c.in_journal) {
      store::ChatMessageStored user;
      user.id = item;
      user.role = "user";
      user.content = "the prompt";
      ASSERT_TRUE(store::journal_book::upsert(session, user, store::Durability::Forced));
      int n = 0;
      for (const std::string role : c.after) {
        store::ChatMessageStored row;
        row.id = item + "-after-" + std::to_string(n++);
        row.role = role == "failure" ? "assistant" : role;
        row.content = "after";
        if (role == "failure")
          row.marker = std::string(session_manager::process::kSendFailureMarker);
        ASSERT_TRUE(store::journal_book::upsert(session, row, store::Durability::Forced));
      }
    }
    const auto sent_before = road.sent_now().size();
    drain_external_queue(*ctx);
    EXPECT_TRUE(queued_ids().empty()) << "taken either way";
    const auto sent = road.sent_now();
    if (c.sent_again) {
      ASSERT_EQ(sent.size(), sent_before + 1);
      std::lock_guard lock(road.mutex);
      EXPECT_EQ(road.sent_message_ids.back(), std::optional<std::string>(item))
          << "sent as the item's own message";
    } else {
      EXPECT_EQ(sent.size(), sent_before) << "not sent a second time";
    }
  }
}

}  // namespace
}  // namespace vorrel::session_api
