// The official side job over the protocol against the agent stand-in: what the private agent is
// started with, the collected text and progress, the permission answers, and the time limit,
// after which no agent process is left.
#include "models/side_jobs.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "acp_client/event.hpp"
#include "core/text.hpp"
#include "session_manager/agent_fixture.hpp"
#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::official_aux {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using session_manager::testing_support::child_processes;
using session_manager::testing_support::children_beyond;
using session_manager::testing_support::eventually;

class SideJobTest : public vorrel::testing::StandinTest {
 protected:
  // The snapshot of child processes is taken before the test starts anything, because TearDown
  // counts only children beyond it.
  void SetUp() override {
    secrets::set_keychain_backend(nullptr);
    secrets::forget_cached_secrets();
    before = child_processes();
  }
  // No agent process of this test is left (children of earlier tests are not its business).
  void TearDown() override {
    // Polled, not read once: a process that was told to end may still be listed for a moment after
    // the job has returned.
    EXPECT_TRUE(eventually([&] { return children_beyond(before).empty(); }))
        << "agent processes left over: " << children_beyond(before).size();
  }
  std::vector<pid_t> before;
  std::vector<models_aux::VisionProgress> seen;
  // Guards seen, which the callback fills while a job runs; a test takes it before reading the
  // list.
  std::mutex mutex;
  models_aux::VisionProgressCallback progress = [this](const models_aux::VisionProgress& p) {
    std::lock_guard lock(mutex);
    seen.push_back(p);
  };
  // Finds the start of the private agent by its last argument, stdio, so a headless start does not
  // count. With no such start the result is a null Json, which callers test with is_null().
  Json agent_start() {
    for (auto& s : standin.events("start"))
      if (!s["argv"].empty() && s["argv"].back() == "stdio") return s;
    return {};
  }
};

TEST_F(SideJobTest, ThePrivateAgentAnswersAndIsEnded) {
  // noReply keeps the prompt open under the name turn until the respond step closes it, so the
  // tool call and the chunk arrive while the turn is running. The tool call has an empty title on
  // purpose: its label must then come from toolName.
  standin.write_scenario({{"steps",
                           {{{"expect", "session/prompt"}, {"noReply", true}, {"as", "turn"}},
                            {{"toolCall",
                              {{"toolCallId", "t1"},
                               {"title", ""},
                               {"kind", "search"},
                               {"_meta", {{"toolName", "web_search"}}}}}},
                            {{"chunk", "The image shows a cat."}},
                            {{"respond", "turn"}, {"result", {{"stopReason", "end_turn"}}}}}}});
  // The last argument is the number of turns. The 0 given here reaches the agent as --max-turns 1,
  // the lower bound of clamp_side_job_turns.
  auto text = run_acp_side_job_blocking(std::chrono::seconds(30), "describe @/x.png", progress, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "The image shows a cat.");

  const auto start = agent_start();
  ASSERT_FALSE(start.is_null());
  const auto& opts = start["options"];
  EXPECT_EQ(opts["--rules"], SIDE_JOB_RULES);
  EXPECT_EQ(opts["--max-turns"], "1");
  EXPECT_EQ(opts["--model"], "vorrel-4.6");
  EXPECT_EQ(opts["--reasoning-effort"], "low");
  EXPECT_FALSE(opts.contains("--always-approve"));
  EXPECT_FALSE(opts.contains("--sandbox"));
  EXPECT_EQ(start["env"]["VORREL_HOME"], (standin.data_root() / "agent-home-official").string());
  // The working folder exists only for the job, so its path is read from the start record and must
  // be gone once the call has returned.
  EXPECT_FALSE(fs::exists(start["cwd"].get<std::string>())) << "its empty folder is removed";
  // The side channel opens its session with no MCP servers.
  for (const auto& m : standin.received_messages()) {
    // The default "" covers messages without a method, such as replies, which would otherwise
    // throw here.
    if (m.value("method", "") == "session/new") {
      EXPECT_EQ(m["params"]["mcpServers"], Json::array());
    }
  }

  std::lock_guard lock(mutex);
  // A lower bound, since the number of reports is not fixed; the final one is therefore read
  // through back() and not by index.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].detail, "connected…");
  EXPECT_EQ(seen[1].detail, "web search");
  // The label made from web_search fills both detail and path.
  EXPECT_EQ(seen[1].path, "web search");
  EXPECT_EQ(seen.back().detail, "The image shows a cat.");
}

TEST_F(SideJobTest, PermissionsAreGrantedOnlyForReadingAndSearching) {
  standin.write_scenario(
      {{"steps",
        {{{"expect", "session/prompt"}, {"noReply", true}, {"as", "turn"}},
         {{"permission",
           {{"toolCall", {{"toolCallId", "r"}, {"title", "read"}, {"kind", "read"}}}}},
          {"as", "read"}},
         {{"permission",
           {{"toolCall", {{"toolCallId", "x"}, {"title", "rm -rf"}, {"kind", "execute"}}}}},
          {"as", "exec"}},
         {{"chunk", "done"}},
         {{"respond", "turn"}, {"result", {{"stopReason", "end_turn"}}}}}}});
  // The empty callback also shows that a job runs with nobody listening to its progress.
  ASSERT_TRUE(run_acp_side_job_blocking(std::chrono::seconds(30), "p", {}, 4));
  std::map<std::string, std::string> chosen;
  for (const auto& a : standin.events("answer"))
    chosen[a["name"].get<std::string>()] = a["result"]["outcome"]["optionId"].get<std::string>();
  // The grant is for this one call, not a lasting one, and the refusal likewise. The turn still
  // ends normally after a refusal, or the ASSERT above would fail.
  EXPECT_EQ(chosen["read"], "allow_once");
  EXPECT_EQ(chosen["exec"], "reject_once");
}

// With no empty folder of its own the job does not start: it never falls back to its home.
TEST_F(SideJobTest, NoJobStartsWithoutAnEmptyFolderOfItsOwn) {
  // A plain file stands where the temporary folder should be, so making a folder below it fails
  // with "Not a directory", the system's text at the end of the error.
  const auto file = standin.write_file("not-a-folder", "x");
  vorrel::testing::ScopedEnv env;
  env.set("TMPDIR", file.string());
  auto text = run_acp_side_job_blocking(std::chrono::seconds(30), "p", progress, 4);
  // Put back as soon as the call returns, so the checks below run in the usual environment.
  env.restore();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "could not create a working folder: Not a directory");
  EXPECT_TRUE(agent_start().is_null());
}

TEST_F(SideJobTest, TheTimeLimitEndsTheJobWithItsPartialText) {
  struct Case {
    std::string chunk;
    // Whether the partial text is long enough to be returned. The two cases sit on either side of
    // the boundary: 40 characters end in the timeout error, 41 come back as the answer.
    bool text;
  } cases[] = {{std::string(40, 'a'), false}, {std::string(41, 'b'), true}};
  for (const auto& c : cases) {
    // The prompt is never answered, so only the time limit can end the job.
    standin.write_scenario(
        {{"steps", {{{"expect", "session/prompt"}, {"noReply", true}}, {{"chunk", c.chunk}}}}});
    const auto started = std::chrono::steady_clock::now();
    auto r = run_acp_side_job_blocking(std::chrono::seconds(2), "p", {}, 4);
    // Far above the limit of 2 seconds, to leave room for starting and ending the agent on a slow
    // machine, yet below a job that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    if (c.text) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.chunk);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "official ACP timeout");
    }
    // Checked within the loop so that a process left by the first case is not mistaken for one of
    // the second.
    EXPECT_TRUE(eventually([&] { return children_beyond(before).empty(); }));
  }
}

TEST_F(SideJobTest, TheImagePrepassAsksTheOfficialAgentFirst) {
  fs::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel" / "auth.json") << R"({"access_token":"t"})";
  const auto config = standin.data_root() / "agent-home" / "config.toml";
  fs::create_directories(config.parent_path());
  // The default model is a custom one, so the pre-pass has work to do: with an official default
  // the prompt would pass unchanged. No image_description is set.
  std::ofstream(config) << "[models]\ndefault = \"ds\"\n\n[model.ds]\nmodel = \"deepseek-chat\"\n"
                           "base_url = \"https://ds.example/v1\"\napi_key = \"sk-ds\"\n";
  path_scope::reset_for_tests();
  const auto shot = standin.write_file("shots/x.png", "png");
  auto out = models_aux::describe_images_for_prompt("what is this\n@" + shot.string(), progress);
  EXPECT_TRUE(out.ran);
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_NE(out.descriptions.find("This is the vorrel stand-in. You said:"), std::string::npos)
      << out.descriptions;
  EXPECT_EQ(out.text.find("@" + shot.string()), std::string::npos) << out.text;
  // A stdio start proves that the job ran over the protocol and not as a headless run.
  EXPECT_FALSE(agent_start().is_null()) << "the private agent described the image";
}

TEST_F(SideJobTest, AFailedSideJobSwitchesTheCardToTheHeadlessRun) {
  fs::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel" / "auth.json") << R"({"access_token":"t"})";
  // The prompt itself is answered with an error, after the session has opened. The call must still
  // succeed, with the reply of the headless run.
  standin.write_scenario(
      {{"steps",
        {{{"expect", "session/prompt"}, {"error", {{"code", -32603}, {"message", "boom"}}}}}}});
  auto text = official_vision("describe", progress);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("Stand-in headless reply: describe"), std::string::npos) << *text;
  std::lock_guard lock(mutex);
  // Searched by its text, because other reports may come before or after it.
  const auto switched =
      std::ranges::find_if(seen, [](const auto& p) { return p.detail == "switching transport…"; });
  ASSERT_NE(switched, seen.end()) << "the card is told the transport changes";
  EXPECT_FALSE(switched->path);
  EXPECT_EQ(switched->status, "in_progress");
}

TEST(SideJobTextTest, PreviewsLabelsAndTurns) {
  const std::string long_text(5000, 'x');
  const auto preview = progress_preview(long_text);
  // The limit includes the ellipsis: 5000 characters become 3999 and "…". Characters are counted,
  // as the ellipsis alone takes three bytes in UTF-8.
  EXPECT_EQ(core::text::char_count(preview), 4000u);
  EXPECT_TRUE(preview.ends_with("…"));
  EXPECT_EQ(progress_preview("  short \n"), "short");
  // A title wins when there is one; an empty title gives way to the tool name with its underscores
  // turned into spaces.
  EXPECT_EQ(tool_call_label("", "web_search"), "web search");
  EXPECT_EQ(tool_call_label("Reading", "read_file"), "Reading");
  // The range is 1 to 32: 0 is raised to 1, 33 is lowered to 32 and 4 stays.
  for (auto [in, out] : {std::pair{0u, 1u}, {33u, 32u}, {4u, 4u}})
    EXPECT_EQ(clamp_side_job_turns(in), out);
}

}  // namespace
}  // namespace vorrel::official_aux
