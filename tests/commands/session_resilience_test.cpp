// The recycling and update-preparation commands by name, as the front end calls them.
#include "commands/command_fixture.hpp"
#include "mirror/host.hpp"
#include "remote_im/state.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::commands::testing {
namespace {

class SessionResilienceCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_session_resilience_commands(table);
    states.manage(MirrorHost::from_env());
    states.manage(VoiceHost::create());
    states.manage(RemoteImState::create());
  }
  // Prepares twice; 0 when both answered null and the agents were recycled once, for the update.
  int prepare_twice() {
    const bool answered = ok("prepare_for_app_update") == Json(nullptr) &&
                          ok("prepare_for_app_update") == Json(nullptr);
    const auto reasons = recycle_reasons();
    std::fprintf(stderr, "answered null: %d, recycle reasons: %s\n", answered,
                 Json(reasons).dump().c_str());
    std::fflush(stderr);
    return answered && reasons == std::vector<std::string>{"app_update"} ? 0 : 1;
  }
  std::vector<std::string> recycle_reasons() {
    std::vector<std::string> out;
    for (const auto& e : events_named("session://agents_recycled"))
      out.push_back(e.payload.value("reason", ""));
    return out;
  }
};

TEST_F(SessionResilienceCommandsTest, RecycleAllAnswersNullWithTheCliUpgradeReason) {
  EXPECT_EQ(ok("agents_recycle_all"), Json(nullptr));
  EXPECT_EQ(recycle_reasons(), std::vector<std::string>{"cli_upgrade"});
  EXPECT_EQ(events_named("session://state").size(), 1u);
}

// The preparation's "done" mark lives as long as the process, and other suites prepare too: the
// check runs in a fresh process of its own (the test binary started again for this test alone),
// whatever ran before it here.
TEST_F(SessionResilienceCommandsTest, UpdatePreparationRunsOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(prepare_twice()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorrel::commands::testing
