// Workflow and batch runs of the agent CLI against the stand-in: their results, the progress
// events, the trusted-folder rule, and that nothing of a timed-out run stays alive.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent_options/batch_agents.hpp"
#include "agent_options/headless_run.hpp"
#include "agent_options/workflow_run.hpp"
#include "core/app.hpp"
#include "session_manager/agent_fixture.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agent_workflows {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using namespace std::chrono_literals;

using session_manager::testing_support::child_processes;
using session_manager::testing_support::children_beyond;
using session_manager::testing_support::eventually;
using session_manager::testing_support::process_gone;

// Polls for up to two seconds, because a killed process can take a moment to vanish after the run
// has already answered. The tests of the two later namespaces call it too.
bool gone_soon(pid_t pid) {
  return eventually([pid] { return process_gone(pid); }, 2s);
}

// Each test gets an App of its own, a recorder of progress events and a snapshot of the child
// processes. The batch tests further down use this same class through an alias, so gtest sees a
// single fixture class behind the shared suite name.
struct HeadlessRunsTest : testing::StandinTest {
  void SetUp() override {
    // Children an earlier test of the same process left to end are not this test's.
    children_before_ = child_processes();
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
    // The handler captures this and locks mutex_, so it must not outlive the fixture. TearDown
    // unsubscribes it; otherwise a late event would reach members that are already destroyed.
    token_ = emitter_.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex_);
      if (e.name == kRunProgressEvent) events_.push_back(e.payload);
    });
  }
  void TearDown() override {
    emitter_.unsubscribe(token_);
    // Compares with the snapshot from SetUp, so a child counts against this test just when it
    // appeared during it. This check runs after each test that uses the fixture, including those
    // that say nothing about processes.
    EXPECT_TRUE(children_beyond(children_before_).empty()) << "a run left a child process";
  }
  // Json::array keeps the one rule a list of one element. Tests call this again between runs to
  // change what the agent answers.
  void rule(Json r) { standin.write_config({{"vorrel", {{"commands", Json::array({r})}}}}); }
  // Creates the folder as well as the store entry, since a missing folder is refused with a reason
  // of its own before trust can matter. The saved project list holds just this one entry.
  fs::path trusted_project() {
    const auto dir = standin.root() / "proj";
    fs::create_directories(dir);
    store::Project p{
        .id = "p1", .name = "proj", .path = dir.string(), .trusted = true, .path_ok = true};
    EXPECT_TRUE(store::save_projects({p}));
    return dir;
  }
  // Copies the events out under the lock as "kind:line" strings in arrival order, for example
  // "stdout:hello", so that a test can compare them without holding the mutex.
  std::vector<std::string> progress() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      out.push_back(e["kind"].get<std::string>() + ":" + e["line"].get<std::string>());
    return out;
  }
  // Searches from the newest start backwards for one whose first argument is -p, so other starts
  // of the agent are passed over. The size check comes first because argv may be empty. The result
  // is -1 when no such run was started.
  pid_t started_pid() {
    auto starts = standin.events("start");
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
      if ((*it)["argv"].size() > 0 && (*it)["argv"][0] == "-p") return (*it)["pid"].get<pid_t>();
    return -1;
  }

  core::Runtime runtime_{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  // Built from the three members above it, so it has to stay declared after them.
  App app_{runtime_, states_, emitter_};
  core::Emitter::Token token_ = 0;
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
  std::vector<pid_t> children_before_;
};

TEST_F(HeadlessRunsTest, ModesPickThePromptTurnsAndTimeOut) {
  EXPECT_EQ(normalize_run_mode(std::nullopt), "validate");
  EXPECT_EQ(normalize_run_mode(" START "), "launch");
  EXPECT_EQ(normalize_run_mode("dry"), "validate");
  // Without a value the mode decides: 90 s for validate, 180 s for launch. A given value is held
  // between 5 s and 300 s, so 1000 becomes 5000, 999999 becomes 300000 and 60000 passes unchanged.
  EXPECT_EQ(run_timeout_ms("validate", std::nullopt), 90000u);
  EXPECT_EQ(run_timeout_ms("launch", std::nullopt), 180000u);
  EXPECT_EQ(run_timeout_ms("validate", 1000), 5000u);
  EXPECT_EQ(run_timeout_ms("validate", 999999), 300000u);
  EXPECT_EQ(run_timeout_ms("launch", 60000), 60000u);
  const auto args = run_arguments("validate", "deploy");
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[4], "4");
  // The searched text begins and ends with a line feed, so the three entries must be whole lines
  // that follow each other in this order.
  EXPECT_NE(args[1].find("\n- name: \"deploy\"\n- validate_only: true\n- agent_budget: 1\n"),
            std::string::npos);
  EXPECT_EQ(run_arguments("launch", "deploy")[4], "8");
}

TEST_F(HeadlessRunsTest, ARunStreamsItsLinesAndAnswersTheMaskedLog) {
  rule({{"contains", {"-p"}},
        {"stdout", {"hello", "   ", "OPENAI_API_KEY=abc"}},
        {"stderr", "warn"}});
  // The name is given with spaces around it and comes back trimmed. No mode and no timeout means
  // validate with its 90 s.
  const auto r =
      run_headless(app_, " deploy ", trusted_project().string(), std::nullopt, std::nullopt);
  EXPECT_TRUE(r.ok) << core::records::to_json(r).dump();
  EXPECT_EQ(r.reason, "ok");
  EXPECT_EQ(r.workflow_name, "deploy");
  // The log holds stdout first, then a separator line, then stderr. The blank line stays in the
  // log although it raises no event, and the key's value is masked here as well as in the events.
  EXPECT_EQ(r.log, "hello\n   \nOPENAI_API_KEY= [REDACTED]\n--- stderr ---\nwarn");
  EXPECT_TRUE(r.cli_path);
  EXPECT_EQ(core::records::to_json(r)["invokePath"], "headless_workflow_tool");
  const auto seen = progress();
  // Stops here when events are missing, since front and back need a list that isn't empty.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "status:starting headless workflow tool\xE2\x80\xA6");
  EXPECT_EQ(seen.back(), "status:finished ok");
  // Looked up anywhere in the list, so the test demands no order between stdout and stderr lines.
  // With the opening and closing status they make the five events.
  for (const char* line : {"stdout:hello", "stdout:OPENAI_API_KEY= [REDACTED]", "stderr:warn"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
  EXPECT_EQ(seen.size(), 5u) << "the blank line is no event";
}

TEST_F(HeadlessRunsTest, OutcomesWithoutOutputAndRefusedNames) {
  const auto project = trusted_project().string();
  // No output at all splits by exit code: 1 gives spawn_failed, 0 gives empty. Once there is
  // output, as with "broken" and exit 2, the reason is nonzero_exit.
  rule({{"contains", {"-p"}}, {"exit", 1}});
  EXPECT_EQ(run_headless(app_, "w", project, "run", std::nullopt).reason, "spawn_failed");
  rule({{"contains", {"-p"}}, {"exit", 0}});
  const auto empty = run_headless(app_, "w", project, std::nullopt, std::nullopt);
  EXPECT_EQ(empty.reason, "empty");
  EXPECT_FALSE(empty.log);
  rule({{"contains", {"-p"}}, {"stderr", "broken"}, {"exit", 2}});
  const auto failed = run_headless(app_, "w", project, std::nullopt, std::nullopt);
  EXPECT_EQ(failed.reason, "nonzero_exit");
  // With nothing on stdout the log is the bare stderr text, without the separator line.
  EXPECT_EQ(failed.log, "broken");
  {
    // Drops the events of the three runs above, so the final check sees just those of the refused
    // names. The inner scope releases the lock before the next runs, because the event handler
    // takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  for (const char* name : {"../evil", "_x", "a/b"}) {
    const auto r = run_headless(app_, name, project, std::nullopt, std::nullopt);
    EXPECT_EQ(r.reason, "invalid_name") << name;
    EXPECT_FALSE(r.cli_path);
  }
  EXPECT_TRUE(progress().empty());
}

TEST_F(HeadlessRunsTest, AProjectFolderMustBeTrusted) {
  // The agent answers with its working directory, which the last check uses to prove that the run
  // took place in the project folder.
  rule({{"contains", {"-p"}}, {"stdout", "${cwd}"}});
  const auto untrusted = standin.root() / "elsewhere";
  fs::create_directories(untrusted);
  const auto file = standin.write_file("plain.txt", "x");
  // Every tool call of a run is approved: without a trusted project folder none starts, and
  // workflow and batch runs answer the same reason.
  const std::pair<std::optional<std::string>, const char*> refused[] = {
      {untrusted.string(), "untrusted_project"},
      {std::nullopt, "empty_path"},
      {"  ", "empty_path"},
      {(standin.root() / "gone").string(), "path_missing"},
      {file.string(), "path_missing"},
  };
  // Every row goes through both kinds of run. The batch call takes a plain string, so the row
  // without a folder reaches it as an empty one.
  for (const auto& [folder, reason] : refused) {
    const auto w = run_headless(app_, "w", folder, std::nullopt, std::nullopt);
    EXPECT_EQ(w.reason, reason) << folder.value_or("(none)");
    EXPECT_FALSE(w.cli_path) << folder.value_or("(none)");
    EXPECT_EQ(batch_agents::run_headless(folder.value_or(""), "hi", std::nullopt).reason, reason)
        << folder.value_or("(none)");
  }
  EXPECT_EQ(started_pid(), -1) << "a refused run started the agent";
  const auto project = trusted_project();
  const auto r = run_headless(app_, "w", project.string(), std::nullopt, std::nullopt);
  EXPECT_EQ(r.reason, "ok");
  // Compared in canonical form, because a process reports its working directory with symbolic
  // links resolved, while the test root may be reached through one.
  EXPECT_EQ(r.log, fs::canonical(project).string());
}

TEST_F(HeadlessRunsTest, ATimedOutWorkflowRunIsKilledWithItsOutputKept) {
  const auto project = trusted_project();
  rule({{"contains", {"-p"}}, {"stdout", "partial"}, {"hang", true}});
  const auto t0 = std::chrono::steady_clock::now();
  // The requested 1000 ms is raised to the 5 s minimum, which is why the elapsed time below must
  // reach five seconds.
  const auto r = run_headless(app_, "w", project.string(), std::nullopt, 1000);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(r.reason, "timeout");
  EXPECT_EQ(r.log, "partial");
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back(), "status:timeout \xE2\x80\x94 killed headless process");
  const auto pid = started_pid();
  // Must be a real pid before it is polled: -1 would mean that no run was started.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone_soon(pid));
}

}  // namespace
}  // namespace vorrel::agent_workflows

namespace vorrel::batch_agents {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using HeadlessRunsTest = agent_workflows::HeadlessRunsTest;
using namespace std::chrono_literals;

TEST_F(HeadlessRunsTest, BatchBoundsAndTruncation) {
  EXPECT_EQ(batch_timeout_ms(1000), 5000u);
  EXPECT_EQ(batch_timeout_ms(10000000), 300000u);
  EXPECT_EQ(batch_timeout_ms(0), 5000u);
  EXPECT_EQ(batch_timeout_ms(std::nullopt), 120000u);
  // The limit counts characters and includes the ellipsis: 8001 letters become 7999 plus one
  // ellipsis, although that character takes three bytes. Exactly 8000 letters stay uncut.
  EXPECT_EQ(truncate_chars(std::string(8001, 'a'), 8000), std::string(7999, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(truncate_chars(std::string(8000, 'a'), 8000), std::string(8000, 'a'));
  EXPECT_EQ(truncate_chars("  x  ", 8000), "x");
  // Both arguments are blank here, and the answer shows that the prompt is checked before the
  // path.
  EXPECT_EQ(run_headless("", "  ", std::nullopt).reason, "empty_prompt");
  EXPECT_EQ(run_headless(" ", "p", std::nullopt).reason, "empty_path");
  // The path exists but is a regular file, which counts as missing because a run needs a folder.
  const auto file = standin.write_file("plain.txt", "x");
  const auto missing = run_headless(file.string(), "p", std::nullopt);
  EXPECT_EQ(missing.reason, "path_missing");
  EXPECT_EQ(core::records::to_json(missing)["cliPath"], nullptr);
}

TEST_F(HeadlessRunsTest, BatchRunsAnswerTheirOutcomes) {
  const auto project = trusted_project();
  const auto p = project.string();
  // No rule is written yet, so the agent gives its default reply, which repeats the prompt and
  // shows that it arrived trimmed.
  auto ok = run_headless(p, "  do it  ", std::nullopt);
  EXPECT_TRUE(ok.ok);
  // A clean batch run carries no reason, whereas a workflow run answers "ok".
  EXPECT_EQ(ok.reason, std::nullopt);
  EXPECT_EQ(ok.text, "Stand-in headless reply: do it");
  // Text on stdout makes the batch run usable: it is ok despite exit code 3, and the reason still
  // records the code. Stdout of blanks alone counts as empty, even with exit code 0.
  rule({{"contains", {"-p"}}, {"stdout", "half done"}, {"exit", 3}});
  auto partial = run_headless(p, "x", std::nullopt);
  EXPECT_TRUE(partial.ok);
  EXPECT_EQ(partial.reason, "nonzero_exit");
  rule({{"contains", {"-p"}}, {"stdout", "   "}});
  auto empty = run_headless(p, "x", std::nullopt);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.reason, "empty");
  EXPECT_EQ(empty.text, std::nullopt);
  rule({{"contains", {"-p"}}, {"stderr", "no credits"}, {"exit", 1}});
  auto failed = run_headless(p, "x", std::nullopt);
  EXPECT_EQ(failed.reason, "spawn_failed");
  // The stderr text is handed back even though the run failed, so the caller can show why.
  EXPECT_EQ(failed.text, "no credits");
  EXPECT_TRUE(failed.cli_path);
}

TEST_F(HeadlessRunsTest, ATimedOutBatchRunLeavesNoProcess) {
  const auto project = trusted_project();
  rule({{"contains", {"-p"}}, {"hang", true}});
  // One millisecond is raised to the 5 s minimum, hence the duration of at least 5000 ms below.
  const auto r = run_headless(project.string(), "x", 1);
  EXPECT_EQ(r.reason, "timeout");
  EXPECT_FALSE(r.ok);
  EXPECT_GE(r.duration_ms, 5000u);
  const auto pid = started_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(agent_workflows::gone_soon(pid));
}

}  // namespace
}  // namespace vorrel::batch_agents

namespace vorrel::headless_run {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessRunTest, InvalidBytesAreReplacedAndTheWholeGroupDiesAtTheDeadline) {
  std::mutex m;
  std::vector<std::string> lines;
  // The octal escape prints byte 0xFF, which is never valid in UTF-8. The shell then starts a
  // sleep in the background, prints its pid as the third line and waits, so both processes are
  // alive at the deadline. The 300 ms go straight to run and are not raised to the batch minimum.
  const core::process::Command command{
      .program = "/bin/sh",
      .args = {"-c", "printf 'a\\377b\\nafter\\n'; sleep 30 & echo $!; wait"}};
  auto r = run(command, 300ms, [&](std::string_view, const std::string& line) {
    std::lock_guard lock(m);
    lines.push_back(line);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, End::TimedOut);
  ASSERT_EQ(lines.size(), 3u);
  // The literal is split because a hex escape takes every hex digit that follows, and the letter b
  // is one.
  EXPECT_EQ(lines[0],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lines[1], "after");
  const pid_t grandchild = std::stoi(lines[2]);
  // The sleep would last 30 s, far beyond the two seconds of polling, so its disappearance shows
  // that it was killed together with the shell.
  EXPECT_TRUE(agent_workflows::gone_soon(grandchild));
}

}  // namespace
}  // namespace vorrel::headless_run
