// The official auxiliary tools against the agent stand-in's one-shot mode: the argument list and
// environment of a run, the prompts and their limits, the dispatch by tool name, the refusals
// that start nothing, and the time limit that leaves no process behind.
#include "models/official_tools.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "models/official_home.hpp"
#include "models/side_jobs.hpp"
#include "session_manager/agent_fixture.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
void register_settings_model_commands(CommandTable& table);
}

namespace vorrel::official_aux {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class OfficialToolsTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    secrets::set_keychain_backend(nullptr);
    secrets::forget_cached_secrets();
    // Allowed roots worked out for an earlier test would point at that test's folders.
    path_scope::reset_for_tests();
    fs::create_directories(standin.home() / ".vorrel");
    std::ofstream(standin.home() / ".vorrel" / "auth.json") << R"({"access_token":"t"})";
    commands::register_settings_model_commands(table);
  }
  // The one-shot runs (finding the CLI runs it for its version first).
  std::vector<Json> prompt_runs() {
    std::vector<Json> out;
    // The start event of a version query has no -p at position 1, so it is left out. The size test
    // comes first because a shorter argv has no prompt to read.
    for (auto& s : standin.events("start"))
      if (s["argv"].size() > 2 && s["argv"][1] == "-p") out.push_back(s);
    return out;
  }
  // The prompt and turn limit of the only run since the last call.
  std::pair<std::string, std::string> only_run() {
    auto runs = prompt_runs();
    // Cleared after reading, so the next call sees new runs alone; calling this twice for one run
    // would find none the second time.
    standin.clear_transcript();
    EXPECT_EQ(runs.size(), 1u);
    // ASSERT macros need a function that returns void, hence the recorded failure and the empty
    // pair, which keeps the indexing below off an empty list.
    if (runs.size() != 1) return {};
    const auto& argv = runs[0]["argv"];
    // Position 2 follows -p and position 6 follows --max-turns, in the argument order that the
    // first test checks in full.
    return {argv[2].get<std::string>(), argv[6].get<std::string>()};
  }
  commands::Result invoke(const std::string& name, commands::Json args) {
    return commands::invoke_and_wait(table, app, name, std::move(args));
  }
  // The app is built from the runtime, the registry and the emitter, so it is declared after them
  // and destroyed before them.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
};

TEST_F(OfficialToolsTest, ARunUsesTheOfficialHomeAndModelInAnEmptyFolder) {
  auto answer = invoke("official_aux_web_search", {{"query", "  rust news  "}});
  ASSERT_TRUE(answer) << answer.error();
  const auto text = answer->get<std::string>();
  EXPECT_TRUE(text.starts_with("Stand-in headless reply: ")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << "the answer is passed on untrimmed";
  auto runs = prompt_runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& run = runs[0];
  // The whole list is compared, so an added, dropped or moved flag fails here.
  EXPECT_EQ(run["argv"], Json({"--no-auto-update", "-p", web_search_side_job_prompt("rust news"),
                               "-m", "vorrel-4.6", "--max-turns", "10", "--effort", "low",
                               "--output-format", "plain"}))
      << "an application-built prompt never approves every tool";
  EXPECT_EQ(run["env"]["VORREL_HOME"], (standin.data_root() / "agent-home-official").string());
  EXPECT_EQ(run["env"]["VORREL_WEB_SEARCH_MODEL"], "vorrel-4.6");
  EXPECT_EQ(run["env"]["VORREL_IMAGE_DESCRIPTION_MODEL"], "vorrel-4.6");
  // The run has its own working folder, separate from the application's, and it is gone by the
  // time the answer arrives.
  const fs::path cwd = run["cwd"].get<std::string>();
  EXPECT_NE(cwd, fs::current_path());
  EXPECT_FALSE(fs::exists(cwd)) << "the scratch folder is removed";
  EXPECT_TRUE(fs::exists(standin.data_root() / "agent-home-official" / "config.toml"));
}

TEST_F(OfficialToolsTest, CountsAreBoundedAndTheFilterLineFollowsMinFaves) {
  const auto image = standin.write_file("shot.png", "png");
  // A count out of range is moved to the nearest bound: 0 gives 1, 50 gives 20 for the user
  // search, and 100 gives 25 for the keyword search. Left out, it is 5 or 10. A minFaves of 0
  // still writes min_faves:0, while leaving it out leaves an empty line in its place. A question
  // of blanks falls back to the general description.
  struct Case {
    std::string command;
    commands::Json args;
    std::string in_prompt;
    std::string turns;
  } cases[] = {
      {"official_aux_agora_user_search", {{"query", "a"}}, "count: 5.", "8"},
      {"official_aux_agora_user_search", {{"query", "a"}, {"count", 0}}, "count: 1.", "8"},
      {"official_aux_agora_user_search", {{"query", "a"}, {"count", 50}}, "count: 20.", "8"},
      {"official_aux_agora_semantic_search", {{"query", "a"}}, "limit: 10.", "12"},
      {"official_aux_agora_semantic_search", {{"query", "a"}, {"limit", 0}}, "limit: 1.", "12"},
      {"official_aux_agora_keyword_search",
       {{"query", "a"}, {"limit", 100}},
       "- limit: 25\n\n\nIf agora_keyword_search",
       "12"},
      {"official_aux_agora_keyword_search",
       {{"query", " a "}, {"minFaves", 0}},
       "- query: a\n- limit: 10\n\nmin_faves:0\n\nIf",
       "12"},
      {"official_aux_agora_thread_fetch",
       {{"postIdOrUrl", " 123 "}},
       "Call **agora_thread_fetch** for: 123\n(If the tool",
       "10"},
      {"official_aux_vision_describe",
       {{"paths", {image.string()}}, {"question", "  "}},
       "Describe each image thoroughly for a coding agent",
       "4"},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.command, c.args);
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    auto [prompt, turns] = only_run();
    EXPECT_NE(prompt.find(c.in_prompt), std::string::npos) << c.command << "\n" << prompt;
    EXPECT_EQ(turns, c.turns) << c.command;
  }
}

TEST_F(OfficialToolsTest, RejectedArgumentsStartNothing) {
  const auto image = standin.write_file("shot.png", "png");
  // A folder exists but is no file, so it tests more than an absent path would. It comes second in
  // its list to show that one good path does not start a run.
  fs::create_directories(standin.root() / "folder");
  struct Case {
    std::string command;
    commands::Json args;
    // Empty where the arguments do not decode, such as a string for paths or a dispatch without
    // args; only the opening words of the error are then checked.
    std::string error;
  } cases[] = {
      {"official_aux_web_search", {{"query", "  "}}, "query is empty"},
      {"official_aux_agora_user_search", {{"query", "\n"}}, "query is empty"},
      {"official_aux_agora_thread_fetch", {{"postIdOrUrl", " "}}, "post_id_or_url is empty"},
      {"official_aux_vision_describe", {{"paths", commands::Json::array()}}, "no image paths"},
      {"official_aux_vision_describe",
       {{"paths", {image.string(), (standin.root() / "folder").string()}}},
       "not a file: " + core::limits::quoted((standin.root() / "folder").string())},
      {"official_aux_vision_describe",
       {{"paths", {image.string() + "\nrm -rf"}}},
       "image path holds a line break"},
      {"official_aux_vision_describe", {{"paths", "one string"}}, ""},
      {"official_aux_dispatch", {{"tool", "x"}}, ""},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    if (c.error.empty())
      EXPECT_TRUE(answer.error().starts_with("invalid args")) << answer.error();
    else
      EXPECT_EQ(answer.error(), c.error) << c.command;
  }
  EXPECT_TRUE(prompt_runs().empty());
}

TEST_F(OfficialToolsTest, DispatchNormalisesTheNameAndReadsItsArguments) {
  const std::string a = standin.write_file("a.png", "png").string();
  const std::string b = standin.write_file("b.png", "png").string();
  struct Case {
    // Padding and case are dropped and a prefix is taken off, so HOST_Image_Gen becomes image_gen.
    // It is taken off once: official_aux_web_search ends as aux_web_search, which is unknown.
    // Names such as edit_image and img2video are aliases for the same tasks.
    std::string tool;
    // A value of the wrong kind falls back to the default without an error: aspect_ratio 3 gives
    // 1:1 and aspectRatio is not consulted, and a duration of 8, 10.0 or "10" gives 6 where the
    // integer 10 is kept. A negative limit gives the default 10, not the minimum. An empty images
    // list falls back to image, but an empty paths list does not fall back to path.
    Json args;
    std::string expected;  // a part of the prompt, or the error text
    bool error = false;
  } cases[] = {
      {"  HOST_Image_Gen ", {{"prompt", " a cat "}}, "- prompt: a cat\n- aspect_ratio: 1:1\n"},
      {"imagine",
       {{"prompt", "x"}, {"aspect_ratio", 3}, {"aspectRatio", "9:16"}},
       "- aspect_ratio: 1:1\n"},
      {"official_web_search", {{"q", " weather "}}, "(and web_fetch if needed) for:\nweather\n"},
      {"official_aux_web_search", {}, "unknown official aux tool: aux_web_search", true},
      {"edit_image",
       {{"prompt", "p"}, {"images", Json::array()}, {"image", " " + a + " "}},
       "Reference image(s):\n@" + a + "\n\nRules:"},
      {"image_edit", {{"prompt", "p"}}, "image path(s) required", true},
      {"img2video", {{"image", a}, {"duration", 10}}, "- duration: 10\n"},
      {"animate_image", {{"image", a}, {"duration", 8}}, "- duration: 6\n"},
      {"image_to_video", {{"image", a}, {"duration", 10.0}}, "- duration: 6\n"},
      {"image_to_video", {{"image", a}, {"duration", "10"}}, "- duration: 6\n"},
      {"refs_to_video", {{"images", {a}}}, "prompt is empty", true},
      {"reference_to_video",
       {{"prompt", "p"}, {"images", {a}}},
       "reference_to_video needs at least 2 image paths",
       true},
      {"reference_to_video", {{"prompt", "p"}, {"images", {a, b}}}, "- aspect_ratio: 16:9\n"},
      {"agora_keyword_search",
       {{"query", "x"}, {"minFaves", 50}, {"limit", -3}},
       "- limit: 10\n\nmin_faves:50\n"},
      {"describe_image", {{"paths", Json::array()}, {"path", a}}, "no image paths", true},
  };
  for (const auto& c : cases) {
    auto r = dispatch_official_aux_tool(c.tool, c.args);
    if (c.error) {
      ASSERT_FALSE(r) << c.tool;
      EXPECT_EQ(r.error(), c.expected) << c.tool;
      // A refused call has started nothing, so only_run would fail on it.
      continue;
    }
    ASSERT_TRUE(r) << c.tool << ": " << r.error();
    auto [prompt, turns] = only_run();
    EXPECT_NE(prompt.find(c.expected), std::string::npos) << c.tool << "\n" << prompt;
  }
  standin.clear_transcript();

  // Null arguments: each task's own first check.
  const std::pair<std::string, std::string> nulls[] = {
      {"image_gen", "prompt is empty"},          {"image_edit", "prompt is empty"},
      {"reference_to_video", "prompt is empty"}, {"image_to_video", "image path is empty"},
      {"vision_describe", "no image paths"},     {"web_search", "query is empty"},
      {"agora_user_search", "query is empty"},   {"agora_thread_fetch", "post_id_or_url is empty"},
  };
  for (const auto& [tool, error] : nulls) {
    // A null args passes the decoding, unlike a call with no args at all, and the task's own check
    // answers. image_edit reports the prompt and not the images, which shows the order of its
    // checks.
    auto r = invoke("official_aux_dispatch", {{"tool", tool}, {"args", nullptr}});
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error(), error) << tool;
  }
  EXPECT_TRUE(prompt_runs().empty());
}

// Every media tool puts its image paths into the prompt through the same check as the image
// description prompt: nothing starts for a refused path.
TEST_F(OfficialToolsTest, MediaToolsRefuseImagePathsTheAgentMustNotRead) {
  // The temporary folder is an allowed root: it moves below the test's root, so that a file
  // beside it stands for one outside every root while staying the test's own.
  fs::create_directories(standin.root() / "tmp");
  standin.set_env("TMPDIR", (standin.root() / "tmp").string());
  // Dropped after TMPDIR has changed, so that the allowed roots are worked out from the new
  // folder.
  path_scope::reset_for_tests();
  const std::string ok = standin.write_file("tmp/ok.png", "png").string();
  const std::string outside = standin.write_file("etc/hosts", "127.0.0.1 localhost\n").string();
  // The link has an image name and lies in the allowed folder, yet its target is outside: the
  // check has to follow the link, and the error still quotes the path as given.
  const auto link = standin.root() / "tmp" / "hosts.png";
  fs::create_symlink(outside, link);
  const std::string broken = ok + "\nrm -rf ~";
  const std::string allowed_error = ": path not allowed: outside trusted project or app data roots";
  const std::pair<std::string, std::string> refused[] = {
      {broken, "image path holds a line break"},
      {outside, core::limits::quoted(outside) + allowed_error},
      {link.string(), core::limits::quoted(link.string()) + allowed_error},
  };
  for (const auto& [path, error] : refused) {
    SCOPED_TRACE(path);
    // The refused path comes second, alone and first, so a check of just one position would be
    // caught.
    const std::pair<std::string, Json> calls[] = {
        {"image_edit", {{"prompt", "p"}, {"images", {ok, path}}}},
        {"image_edit", {{"prompt", "p"}, {"image", path}}},
        {"image_to_video", {{"image", path}}},
        {"reference_to_video", {{"prompt", "p"}, {"images", {path, ok}}}},
    };
    for (const auto& [tool, args] : calls) {
      auto r = dispatch_official_aux_tool(tool, args);
      ASSERT_FALSE(r) << tool;
      EXPECT_EQ(r.error(), error) << tool;
    }
  }
  EXPECT_TRUE(prompt_runs().empty());
}

TEST_F(OfficialToolsTest, WithoutCredentialsNothingRuns) {
  // Takes away the sign-in from SetUp; no key was saved either, so neither kind of credential is
  // left.
  fs::remove(standin.home() / ".vorrel" / "auth.json");
  auto r = web_search_side_job("q");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "official aux unavailable: run `vorrel login` or set official API key in Settings → "
            "Account");
  EXPECT_TRUE(prompt_runs().empty());
}

TEST_F(OfficialToolsTest, FailedRunsAndTheTimeLimit) {
  // The prompt is the third argument, after --no-auto-update and -p, so it selects what the script
  // does. With another prompt a background sleep runs beside the main one and both outlast the
  // limit, so killing the main process alone would leave one behind.
  const auto cli = standin.write_file(
      "slow/vorrel",
      "#!/bin/sh\ncase \"$1\" in --version) echo 'vorrel 0.2.160'; exit 0;; esac\n"
      "case \"$3\" in\n  empty) echo 'nothing to say' >&2; exit 0;;\n"
      "  fail) echo 'bad' >&2; echo answer; exit 1;;\nesac\n"
      "sleep 30 &\nexec sleep 30\n");
  fs::permissions(cli, fs::perms::owner_all);
  auto settings = store::load_settings();
  settings.manual_cli_path = cli.string();
  ASSERT_TRUE(store::save_settings(settings));

  // No output is an error even with exit status 0, and the text from stderr explains it. With
  // output, status 1 still gives an answer, as the next check shows.
  EXPECT_EQ(run_headless("empty", 4, std::chrono::seconds(20)).error(),
            "official aux empty: nothing to say\n");
  EXPECT_EQ(run_headless("fail", 4, std::chrono::seconds(20)).value_or(""), "answer\n");
  const auto before = session_manager::testing_support::child_processes();
  const auto started = std::chrono::steady_clock::now();
  auto r = run_headless("hang", 4, std::chrono::seconds(1));
  // Far below the script's 30 seconds and well above the 1 second limit, so a slow machine passes
  // and waiting for the sleep does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "official aux timed out after 1s");
  // Polled, because the clean-up may finish a little after the error is returned; children that
  // existed before the run do not count.
  EXPECT_TRUE(session_manager::testing_support::eventually([&] {
    return session_manager::testing_support::children_beyond(before).empty();
  })) << "the run is killed and reaped";
}

}  // namespace
}  // namespace vorrel::official_aux
