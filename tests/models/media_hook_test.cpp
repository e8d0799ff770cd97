// The native media block hook: its files follow injection, and the script denies what it must
// when fed a hook event.
#include "models/media_hook.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "providers/providers_fixture.hpp"

namespace vorrel::official_aux {
namespace {

// Checks the hook that blocks native media tools, first as files on disk and then as a script that
// is really run. hooks gives the folder under agent-home where sync_native_media_block_hook keeps
// its config and script. decide feeds one event to a script on standard input and returns what it
// prints: nothing means allowed, a JSON object carries the denial.
class MediaHookTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  std::filesystem::path hooks() const { return root() / "agent-home" / "hooks"; }
  std::string decide(const std::filesystem::path& script, const std::string& event) {
    auto r = core::process::run({.program = "/bin/sh", .args = {script.string()}},
                                {.stdin_data = event, .deadline = std::chrono::seconds(20)});
    // Denying is no failure: the script must exit with success either way. A run that fails to
    // start returns an empty string, which reads as allowed, so this check is what catches it.
    EXPECT_TRUE(r && r->success());
    return r ? r->out : std::string{};
  }
};

TEST_F(MediaHookTest, FilesFollowInjection) {
  ASSERT_TRUE(sync_native_media_block_hook("independent", true));
  const auto script = hooks() / kHookScriptName;
  ASSERT_TRUE(std::filesystem::exists(hooks() / kHookConfigName));
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0755);
  EXPECT_NE(native_media_hook_json().find("\"command\": \"vorrel-app-block-native-imagine.sh\""),
            std::string::npos);
  // Injection is off in this call as in the next, so the mode alone explains why the files stay.
  ASSERT_TRUE(sync_native_media_block_hook("shared", false));
  EXPECT_TRUE(std::filesystem::exists(script)) << "shared mode leaves the files alone";
  ASSERT_TRUE(sync_native_media_block_hook("independent", false));
  EXPECT_FALSE(std::filesystem::exists(script));
  EXPECT_FALSE(std::filesystem::exists(hooks() / kHookConfigName));
}

TEST_F(MediaHookTest, ScriptDeniesMediaToolsAndImageReads) {
  if (core::process::find_program("python3", std::getenv("PATH") ? std::getenv("PATH") : "") ==
      std::nullopt)
    GTEST_SKIP() << "python3 is missing";
  // No sync runs in this test, so the folder has to be made before the scripts are written.
  std::filesystem::create_directories(hooks());
  // The flag changes only the image read: /a/B.PNG is denied with true and allowed with false,
  // while IMAGE_GEN is denied both times.
  for (bool block : {true, false}) {
    const auto script = hooks() / (block ? "block.sh" : "allow.sh");
    std::ofstream(script) << native_media_hook_script(block);
    // The events mix toolName with tool_name, upper with lower case, and a single path with a
    // list. Input that is not JSON is let through without output.
    struct Case {
      std::string event;
      std::string reason_start;  // empty: allowed without output
    } cases[] = {
        {R"({"toolName":"IMAGE_GEN","toolInput":{}})", "Native Canvas tools"},
        {R"({"tool_name":"Read","tool_input":{"file_path":"/a/B.PNG"}})",
         block ? "read_file on image files" : ""},
        {R"({"toolName":"read_file","toolInput":{"path":["/a/x.txt"]}})", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
      auto out = decide(script, c.event);
      // Handled first because parsing empty output as JSON would throw, and starts_with with an
      // empty string is true for any reason.
      if (c.reason_start.empty()) {
        EXPECT_EQ(out, "") << c.event;
        continue;
      }
      auto j = nlohmann::json::parse(out);
      EXPECT_EQ(j["decision"], "deny");
      EXPECT_TRUE(j["reason"].get<std::string>().starts_with(c.reason_start)) << c.event;
    }
  }
}

}  // namespace
}  // namespace vorrel::official_aux
