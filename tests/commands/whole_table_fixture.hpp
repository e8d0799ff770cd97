#pragma once
// What the suites that call every command of the table share: a data root of this run's own with
// a project, a chat and an automation for the commands to name, no program of the machine on PATH
// and the working folder inside the test, so that a relative path names nothing outside it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/services.hpp"
#include "automations/automation_commands.hpp"
#include "commands/command_fixture.hpp"
#include "remote_im/state.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "support/app_hooks.hpp"
#include "support/env_edit.hpp"
#include "support/temp_guard.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::commands {

class WholeTableTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    CommandTest::SetUp();
    // Every command runs, the deleting ones too: only ever on this run's own folders.
    const char* run = std::getenv("VORREL_TEST_RUN_DIR");
    ASSERT_TRUE(run && *run) << "run by the test binary's guard only";
    ASSERT_TRUE(vorrel::testing::default_places_under(run));
    ASSERT_TRUE(vorrel::testing::path_under(store::agent_home_dir("independent"), run));
    secrets::set_keychain_backend(nullptr);
    states.manage(RemoteImState::create());
    states.manage(VoiceHost::create());
    services::wire_services(app);
    auto settings = store::AppSettings::defaults();
    settings.session_data_mode = "independent";  // the agent home is the application's own
    ASSERT_TRUE(store::save_settings(settings));
    project_dir = root() / "work" / "proj";
    fs::create_directories(project_dir);
    ASSERT_TRUE(store::save_projects({project_row("p1", project_dir.string())}));
    write_sessions({session_row("s1", "p1")});
    fs::create_directories(root() / "sessions" / "s1");
    automation::AutomationInput input;
    input.title = "daily";
    input.prompt = "say hi";
    auto made = automation::create_automation(input);
    ASSERT_TRUE(made) << made.error();
    automation_id = made->id;
    fs::create_directories(root() / "no-programs");
    env.set("PATH", (root() / "no-programs").string());
    saved_cwd = fs::current_path();
    fs::current_path(root() / "work");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd);
    CommandTest::TearDown();
  }

  // The record a key of this command names in the fixture, else a plain word.
  std::string text_for(const std::string& command, const std::string& key) const {
    if (key == "sessionId" || key == "sourceId" || (key == "id" && command.starts_with("session")))
      return "s1";
    if (key == "projectId" || (key == "id" && command.starts_with("project"))) return "p1";
    if (key == "id" && command.starts_with("automation")) return automation_id;
    if (key == "projectPath" || key == "cwd") return project_dir.string();
    return "x";
  }

  std::filesystem::path project_dir;
  std::string automation_id;
  std::filesystem::path saved_cwd;
  vorrel::testing::ScopedEnv env;
};

}  // namespace vorrel::commands
