/*
 * Checks that a panic on a named background thread is logged instead of ending the process, and
 * that a generated session title is applied only when it arrives in time, has text and meets a
 * title nobody has chosen. The title tests hand a job to its own thread with a lambda as
 * generator, which answers through `send`. Results are then read from the sessions index, the live
 * session and the emitted events. Nothing joins those threads here, so the tests poll or sleep
 * before checking.
 */
#include "session_manager/process_util.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "core/logging.hpp"
#include "session_manager/manager.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::process_util {
namespace {

using namespace std::chrono_literals;

// Gives up after 500 sleeps of 10 ms, about 5 seconds, and doesn't report which way it ended, so
// callers check the condition again afterwards.
void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(NamedTask, APanicIsLoggedOnceWithTheThreadNameAndTheProcessGoesOn) {
  logging::Capture capture;
  std::promise<std::string> name;
  spawn_named_task("session-title-cli", [&] {
    name.set_value(core::current_thread_name());
    core::panic("generator failed");
  });
  EXPECT_EQ(name.get_future().get(), "session-title-cli");
  // The name is set before the panic, so a ready future doesn't mean the log record exists yet.
  wait_until([&] { return capture.count("background task panicked (caught)") > 0; });
  ASSERT_EQ(capture.count("background task panicked (caught)"), 1u);
  auto r = *capture.find("background task panicked (caught)");
  EXPECT_EQ(r.level, logging::Level::Error);
  EXPECT_EQ(r.target, "vorrel_app_lib::process_util");
  EXPECT_EQ(r.fields[0].value, "session-title-cli");
  EXPECT_EQ(r.fields[1].value, "generator failed");
}

class TitleRefineTest : public store::testing::DataRootTest {
 protected:
  // Members are built in declaration order, and `app` is constructed from the three above it, so
  // they have to stay first.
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
    return meta->id;
  }

  std::string title_of(const std::string& id) {
    for (const auto& m : store::load_sessions_index())
      if (m.id == id) return m.title;
    // A missing id gives a value no test uses as a title, so the comparison fails visibly.
    return "<gone>";
  }

  TitleRefineJob job(const std::string& id, TitleGenerator generator,
                     std::chrono::milliseconds wait = 5s) {
    return {id, "please fix the build", sessions, &app, std::move(generator), wait};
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
  // Only the title event is waited for, so the index, the live title and the state event must
  // already be updated when it is recorded.
  spawn_title_refine_thread(job(id, [](std::string, auto send) { send("Build fix"); }));
  wait_until([&] { return events() == 1; });
  ASSERT_EQ(events(), 1u);
  EXPECT_EQ(titles[0], (nlohmann::json{{"sessionId", id}, {"title", "Build fix"}}));
  EXPECT_EQ(title_of(id), "Build fix");
  EXPECT_EQ(sessions->live()->title, "Build fix");
  ASSERT_EQ(states_seen.size(), 1u);
  EXPECT_TRUE(states_seen[0].mirror);
}

TEST_F(TitleRefineTest, NothingChangesWhenTheUserRenamedOrTheAnswerIsLateOrEmpty) {
  auto renamed = new_session("My own name");
  auto late = new_session("New Chat");
  auto empty = new_session("New Chat");
  std::promise<void> release;
  // A shared future can be copied into the generator, which needs a copyable lambda capture.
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
  // Gives the released generator time to deliver, so a late answer that was wrongly applied would
  // show up below.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(title_of(renamed), "My own name");
  EXPECT_EQ(title_of(late), "New Chat");
  EXPECT_EQ(title_of(empty), "New Chat");
  EXPECT_EQ(events(), 0u);
}

}  // namespace
}  // namespace vorrel::process_util
