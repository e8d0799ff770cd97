// The session trace export against the stand-in CLI: the arguments it gets, where the archive is
// written, the upload flag, and every failure text.
#include "session_manager/cli/trace_export.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::trace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TraceExportTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { add_session("app-1", "abcdef123456"); }
  static void add_session(const std::string& id, std::optional<std::string> agent) {
    store::SessionMeta row;
    row.id = id;
    row.agent_session_id = std::move(agent);
    ASSERT_TRUE(store::upsert_session_meta(row));
  }
  // The CLI's answer to "trace": stdout, exit code and files written.
  void script_trace(nlohmann::json rule) {
    rule["words"] = {"trace"};
    standin.write_config({{"vorrel", {{"commands", {rule}}}}});
  }
  std::expected<nlohmann::json, std::string> run_export(
      bool local_only, std::optional<std::string> hint = std::nullopt,
      std::optional<std::chrono::seconds> limit = std::nullopt) {
    return run_session_trace_export("app-1", local_only, hint, save, limit);
  }
  std::vector<std::string> trace_argv() {
    for (const auto& e : standin.events("start"))
      if (!e["argv"].empty() && e["argv"][0] == "trace") return e["argv"];
    return {};
  }

  std::vector<SaveRequest> saved;
  SaveExport save = [this](const SaveRequest& r) -> std::expected<nlohmann::json, std::string> {
    saved.push_back(r);
    return nlohmann::json{{"saved", true}, {"path", "/chosen/by/user.tar.gz"}};
  };
};

TEST_F(TraceExportTest, ALocalExportWritesIntoAPrivateFolderAndHandsTheArchiveToTheSaveStep) {
  auto result = run_export(true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["localOnly"], true);
  EXPECT_FALSE(result->contains("uploaded"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].title, "Save session trace");
  EXPECT_EQ(saved[0].default_name, "vorrel-trace-abcdef12.tar.gz");
  EXPECT_EQ(saved[0].filter_name, "Trace archive");
  EXPECT_EQ(saved[0].extensions, (std::vector<std::string>{"tar.gz", "gz", "tgz"}));
  const auto archive = saved[0].archive;
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_TRUE(archive.filename().string().starts_with("vorrel-trace-abcdef12-"));
  struct stat folder {};
  ASSERT_EQ(::stat(archive.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(trace_argv(), (std::vector<std::string>{"trace", "abcdef123456", "--local", "-o",
                                                    archive.string(), "--json"}));
}

TEST_F(TraceExportTest, AnUploadReportedByTheCliIsAddedToTheResult) {
  // The CLI writes the archive elsewhere and names it.
  const auto elsewhere = standin.write_file("elsewhere/trace.tar.gz", "archive");
  script_trace({{"stdoutJson", {{"status", " Upload_Complete "}, {"local_path", elsewhere}}}});
  auto result = run_export(false, std::string("  agent-hint-99  "));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["uploaded"], true);
  EXPECT_EQ((*result)["localOnly"], false);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].archive, elsewhere);
  EXPECT_EQ(saved[0].default_name, "vorrel-trace-agent-hi.tar.gz");
  auto argv = trace_argv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[1], "agent-hint-99");
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--local"), 0);
}

TEST_F(TraceExportTest, FailuresComeBackInTheirOwnWords) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::string expected;
  };
  const Case cases[] = {
      {"exit 1 without output", {{"exit", 1}}, "vorrel trace failed"},
      {"exit 1 with stderr", {{"stderr", "  no such session  "}, {"exit", 1}}, "no such session"},
      {"exit 0 writing nothing", nlohmann::json::object(),
       "vorrel trace succeeded but archive missing: archive file not created"},
      {"exit 0 printing text",
       {{"stdout", "wrote it somewhere"}},
       "vorrel trace succeeded but archive missing: wrote it somewhere"},
      {"secrets in the error output",
       {{"stderr", "token sk-ant-abcdefghijklmnopqrstuvwxyz"}, {"exit", 2}},
       "token [REDACTED]"},
  };
  for (const auto& c : cases) {
    script_trace(c.rule);
    auto result = run_export(true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  EXPECT_TRUE(saved.empty());
}

TEST_F(TraceExportTest, TheCliIsStoppedAtItsTimeLimit) {
  script_trace({{"hang", 30}});
  const auto started = std::chrono::steady_clock::now();
  auto result = run_export(true, std::nullopt, 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "vorrel trace timed out after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(TraceExportTest, TheAgentSessionIdMustBeKnownAndAPlainWord) {
  add_session("app-none", std::nullopt);
  EXPECT_EQ(run_session_trace_export("app-none", true, std::nullopt, save).error(),
            "No agent session linked. Start a conversation first so the App has an agent session "
            "id.");
  EXPECT_EQ(run_session_trace_export("app-missing", true, std::nullopt, save).error(),
            "session not found: app-missing");
  for (std::string bad : {"../../etc/x", "--local", "a b"})
    EXPECT_EQ(run_export(true, bad).error(), "invalid agent session id: " + bad) << bad;
  EXPECT_TRUE(trace_argv().empty());

  auto short_id = run_export(true, std::string("abc"));
  ASSERT_TRUE(short_id) << short_id.error();
  EXPECT_EQ(saved.back().default_name, "vorrel-trace-abc.tar.gz");
}

TEST(TraceJson, UploadAndLocalPathAreReadFromTheCliAnswer) {
  using J = nlohmann::json;
  const std::pair<std::optional<J>, bool> cases[] = {
      {std::nullopt, false},
      {J::array(), false},
      {J{{"uploaded", true}}, true},
      {J{{"uploaded", "true"}}, false},
      {J{{"status", "OK_UPLOADED"}}, true},
      {J{{"status", "local"}}, false},
      {J{{"share_url", "  "}}, false},
      {J{{"object_path", "bucket/x"}}, true},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(trace_json_indicates_upload(value), expected) << (value ? value->dump() : "none");
  EXPECT_EQ(trace_json_local_path(J{{"local_path", ""}}), "");
  EXPECT_EQ(trace_json_local_path(J{{"local_path", 3}}), std::nullopt);
  EXPECT_EQ(snapshot_agent_session(J{{"agentSessionId", "  a1  "}}), "a1");
  EXPECT_EQ(snapshot_agent_session(J{{"agentSessionId", " "}}), std::nullopt);
  EXPECT_EQ(snapshot_agent_session(J{{"state", "LockBusy"}}), std::nullopt);
}

}  // namespace
}  // namespace vorrel::session_manager::trace
