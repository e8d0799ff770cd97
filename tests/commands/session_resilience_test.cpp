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

TEST_F(SessionResilienceCommandsTest, UpdatePreparationRunsOncePerProcess) {
  EXPECT_EQ(ok("prepare_for_app_update"), Json(nullptr));
  EXPECT_EQ(ok("prepare_for_app_update"), Json(nullptr));
  EXPECT_EQ(recycle_reasons(), std::vector<std::string>{"app_update"});
}

}  // namespace
}  // namespace vorrel::commands::testing
