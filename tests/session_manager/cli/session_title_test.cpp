#include "session_manager/cli/session_title.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/eventually.hpp"
#include "support/threads.hpp"

namespace vorrel::session_title {
namespace {

TEST(SessionTitle, Placeholders) {
  for (const char* t : {"", "   ", "New Chat", " new chat ", "UNTITLED", "新对话", "Новый чат",
                        "Sin título", "제목 없음"})
    EXPECT_TRUE(is_placeholder_title(t)) << t;
  for (const char* t : {"New Chat 2", "Fix the build", "SIN TÍTULO"})  // only ASCII folds
    EXPECT_FALSE(is_placeholder_title(t)) << t;
}

TEST(SessionTitle, FallbackTitleFromTheFirstNonBlankLine) {
  struct Case {
    const char* text;
    const char* title;
  } cases[] = {
      {"\n  \r\n   fix   the\tbuild  \r\nsecond", "fix the build"},
      {"", "Chat"},
      {" \n\t\n", "Chat"},
      {"exactly twenty-eight chars!!", "exactly twenty-eight chars!!"},
      {"this line is longer than twenty-eight", "this line is longer than tw…"},
      {"ééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééé…"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_title(c.text), c.title) << c.text;
}

using namespace std::chrono_literals;

void wait_until(const std::function<bool()>& done) {
  (void)vorrel::testing::eventually(done);
}

class TitleRefineTest : public store::testing::DataRootTest {
 protected:
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> sessions = SessionManager::create();
  std::mutex mutex;
  std::vector<nlohmann::json> titles;

  void SetUp() override {
    DataRootTest::SetUp();
    emitter.subscribe([this](const core::Event& e) {
      if (e.name != "session://title") return;
      std::lock_guard lock(mutex);
      titles.push_back(e.payload);
    });
  }

  std::string new_session(const std::string& title) {
    auto meta = store::create_session(std::nullopt, title, false);
    EXPECT_TRUE(meta) << meta.error();
    return meta.value().id;
  }

  std::string title_of(const std::string& id) {
    for (const auto& m : store::load_sessions_index())
      if (m.id == id) return m.title;
    return "<gone>";
  }

  TitleRefineJob job(const std::string& id, TitleGenerator generator,
                     std::chrono::milliseconds wait = 5s) {
    return {id, "please fix the build", sessions, app.link(), std::move(generator), wait};
  }

  std::size_t events() {
    std::lock_guard lock(mutex);
    return titles.size();
  }
};

TEST_F(TitleRefineTest, SuggestionReplacesTheFallbackTitleAndIsAnnounced) {
  auto id = new_session("please fix the build");
  sessions->set_live(session_manager::LiveSession{id, "please fix the build", ""});
  std::vector<core::Event> states_seen;
  emitter.subscribe([&](const core::Event& e) {
    if (e.name == "session://state") states_seen.push_back(e);
  });
  spawn_title_refine_thread(job(id, [](std::string, auto send) { send("Build fix"); }));
  wait_until([&] { return events() == 1; });
  ASSERT_EQ(events(), 1u);
  EXPECT_EQ(titles[0], (nlohmann::json{{"sessionId", id}, {"title", "Build fix"}}));
  EXPECT_EQ(title_of(id), "Build fix");
  EXPECT_EQ(sessions->live()->title, "Build fix");
  ASSERT_EQ(states_seen.size(), 1u);
  EXPECT_TRUE(states_seen[0].mirror);
}

TEST_F(TitleRefineTest, TheFirstAnswerIsTheOneTaken) {
  auto id = new_session("New Chat");
  spawn_title_refine_thread(job(id, [](std::string, auto send) {
    send("First");
    send("Second");
  }));
  wait_until([&] { return events() == 1; });
  EXPECT_EQ(title_of(id), "First");
  EXPECT_EQ(events(), 1u);
}

TEST_F(TitleRefineTest, NothingChangesWhenTheUserRenamedOrTheAnswerIsLateOrEmpty) {
  auto renamed = new_session("My own name");
  auto late = new_session("New Chat");
  auto empty = new_session("New Chat");
  std::promise<void> release;
  auto released = release.get_future().share();
  spawn_title_refine_thread(job(renamed, [](std::string, auto send) { send("Suggested"); }));
  spawn_title_refine_thread(job(
      late,
      [released](std::string, auto send) {
        released.wait();
        send("Too late");
      },
      50ms));
  spawn_title_refine_thread(job(empty, [](std::string, auto send) { send(std::nullopt); }));
  std::this_thread::sleep_for(300ms);  // past the short wait of the late job
  release.set_value();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(title_of(renamed), "My own name");
  EXPECT_EQ(title_of(late), "New Chat");
  EXPECT_EQ(title_of(empty), "New Chat");
  EXPECT_EQ(events(), 0u);
}

// Whether a thread of this process still refines a title (the kernel keeps 15 bytes of a name).
bool refine_thread_running() {
  return vorrel::testing::thread_running("session-title-r");
}

// The application ends while the CLI still works on a title (a quit during its 45 s): the
// answer that comes later reaches neither the ended application nor the store. The emitter and
// the manager stay, so a job that went on through its old handle would be seen there.
TEST_F(TitleRefineTest, AnAnswerAfterTheApplicationEndedChangesNothing) {
  ASSERT_TRUE(vorrel::testing::eventually([] { return !refine_thread_running(); }));
  const auto id = new_session("please fix the build");
  sessions->set_live(session_manager::LiveSession{id, "please fix the build", ""});
  std::atomic<int> states_seen{0};
  emitter.subscribe([&](const core::Event& e) {
    if (e.name == "session://state") ++states_seen;
  });
  auto ending = std::make_unique<App>(runtime, states, emitter);
  auto asked = std::make_shared<std::promise<void>>();
  auto was_asked = asked->get_future();
  std::promise<void> release;
  auto released = release.get_future().share();
  spawn_title_refine_thread({id, "please fix the build", sessions, ending->link(),
                             [asked, released](std::string, auto send) {
                               asked->set_value();
                               released.wait();
                               send("Build fix");
                             },
                             10s});
  ASSERT_EQ(was_asked.wait_for(30s), std::future_status::ready);
  ending.reset();
  release.set_value();
  ASSERT_TRUE(vorrel::testing::eventually([] { return !refine_thread_running(); }));
  EXPECT_EQ(title_of(id), "please fix the build");
  EXPECT_EQ(sessions->live()->title, "please fix the build");
  EXPECT_EQ(events(), 0u);
  EXPECT_EQ(states_seen.load(), 0);
}

}  // namespace
}  // namespace vorrel::session_title
