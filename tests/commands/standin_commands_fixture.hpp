#pragma once
// The whole command table on the agent CLI stand-in's temporary HOME and data root, with the
// stand-in's own chats of tests/fixtures/agent_home_sessions in that HOME.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent_cli/cli_install.hpp"
#include "agent_cli/fake_http.hpp"
#include "commands/command_calls.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "diagnostics/evidence.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_pack.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands::testing {

namespace fs = std::filesystem;

inline constexpr const char* kCliSession = "11111111-aaaa-4bbb-8ccc-000000000001";
// A loopback port nothing listens on.
inline constexpr const char* kClosed = "127.0.0.1:1";
inline constexpr const char* kNewestOfOther = "44444444-aaaa-4bbb-8ccc-000000000004";
// A 1x1 PNG.
inline constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

inline std::string png() {
  return export_save::decode_base64(kPngBase64).value();
}

class StandinCommandsTest : public vorrel::testing::StandinTest {
 protected:
  ~StandinCommandsTest() override { runtime.stop(); }
  void SetUp() override {
    states.manage(manager);
    states.manage(pending_skin);
    // Staged exports and probe runs stay inside the test's folder.
    fs::create_directories(standin.root() / "tmp");
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
    // So do the places the commands write to by default (HOME, the data root, the agent home).
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    fs::copy(vorrel::testing::source_dir() / "tests/fixtures/agent_home_sessions", standin.home(),
             fs::copy_options::recursive);
  }
  void TearDown() override { path_scope::reset_for_tests(); }

  Json run(const std::string& name, Json args = Json::object(),
           Caller caller = {.window_label = "main", .via = Caller::Via::InProcess}) {
    auto got = invoke_and_wait(command_table(), app, name, std::move(args), std::move(caller));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // As a mirror client asks: a file to save is offered as a download.
  Json run_remote(const std::string& name, Json args = Json::object()) {
    return run(name, std::move(args), {.window_label = "main", .via = Caller::Via::Mirror});
  }
  void run(const Call& c) { run(c.command, c.args, {.window_label = "main", .via = c.via}); }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<session_manager::SessionManager> manager =
      session_manager::SessionManager::create();
  std::shared_ptr<skin_deeplink::PendingSlot> pending_skin =
      std::make_shared<skin_deeplink::PendingSlot>();
};

}  // namespace vorrel::commands::testing
