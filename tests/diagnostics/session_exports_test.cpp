// A session's CLI Markdown export and its trace archive, against the CLI stand-in.
#include "diagnostics/session_exports.hpp"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/table.hpp"

#include "session_api/cli_sessions/import.hpp"
#include "settings/secrets.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_exports {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SessionExports : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { secrets::forget_cached_secrets(); }
  void TearDown() override { secrets::forget_cached_secrets(); }
  std::string session(std::optional<std::string> agent_session) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row) << row.error();
    EXPECT_TRUE(store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
      for (auto& r : rows)
        if (r.id == row->id) r.agent_session_id = agent_session;
      return std::expected<void, std::string>{};
    }));
    return row->id;
  }
  void rule(json r) { standin.write_config({{"vorrel", {{"commands", json::array({r})}}}}); }
  std::expected<nlohmann::ordered_json, std::string> cli_export(
      const std::string& id, std::optional<std::string> hint = {}) {
    return commands::detail::answer_json(
        run_cli_export({.session_id = id,
                        .snapshot_hint = std::move(hint),
                        .validate = &cli_sessions::validate_agent_session_id,
                        .limit = std::chrono::seconds(5)}));
  }
  std::vector<json> export_runs() const {
    std::vector<json> out;
    for (auto& s : standin.events("start"))
      if (!s["words"].empty() && s["words"][0] == "export") out.push_back(s);
    return out;
  }
};

TEST_F(SessionExports, CliExportAnswersTheFileAndRemovesIt) {
  standin.write_config({{"vorrel", {{"exportMarkdown", "\n# Chat ${session}\n\nhello\n\n"}}}});
  const auto id = session("agent-session-0123456789");
  auto out = cli_export(id);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->dump(), json({{"agentSessionId", "agent-session-0123456789"},
                               {"markdown", "\n# Chat agent-session-0123456789\n\nhello\n\n"},
                               {"ok", true},
                               {"source", "cli"}})
                             .dump());
  auto runs = export_runs();
  ASSERT_EQ(runs.size(), 1u);
  const fs::path file = runs[0]["words"][2].get<std::string>();
  EXPECT_TRUE(file.filename().string().starts_with("vorrel-export-agent-se-")) << file;
  EXPECT_EQ(file.extension(), ".md");
  EXPECT_FALSE(fs::exists(file.parent_path()));  // the private folder is gone
  EXPECT_EQ(runs[0]["env"]["VORREL_HOME"].get<std::string>().empty(), false);

  // A live process's agent session wins over the index row's.
  out = cli_export(id, "live-agent");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["agentSessionId"], "live-agent");
}

TEST_F(SessionExports, CliExportRefusesBeforeRunning) {
  const auto linked = session("ok-agent");
  const auto unlinked = session(std::nullopt);
  const auto dashed = session("-x");
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"missing", "session not found: missing"},
      {unlinked,
       "No agent session linked. Start a conversation first so the App has an agent session id."},
      {dashed, "invalid agent_session_id"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_export(c.id).error(), c.error) << c.id;
  EXPECT_EQ(cli_export(linked, "../etc").error(), "invalid agent_session_id");
  EXPECT_TRUE(export_runs().empty());
  EXPECT_EQ(session_cli_export_command(nullptr, {"   ", nullptr}).error(), "session id is empty");
}

TEST_F(SessionExports, CliExportFailuresAreMaskedAndBounded) {
  standin.write_file("data/secrets.json", R"({"officialApiKey":"official-key-55"})");
  const auto id = session("agent-1");
  rule({{"words", {"export"}},
        {"stderr", "bad key official-key-55 " + std::string(5000, 'e')},
        {"exit", 2}});
  auto err = cli_export(id).error();
  EXPECT_TRUE(err.starts_with("bad key [REDACTED] eee")) << err.substr(0, 40);
  EXPECT_EQ(err.size(), 1200u);
  rule({{"words", {"export"}}, {"exit", 3}});
  EXPECT_EQ(cli_export(id).error(), "vorrel export failed");
  rule({{"words", {"export"}}, {"stdout", "  # From stdout  "}});
  EXPECT_EQ((*cli_export(id))["markdown"], "# From stdout");
  rule({{"words", {"export"}}, {"exit", 0}});
  EXPECT_EQ(cli_export(id).error(), "vorrel export succeeded but produced no markdown");
  rule({{"words", {"export"}}, {"hang", true}});
  EXPECT_EQ(cli_export(id).error(), "vorrel export timed out after 5s");
  auto runs = export_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(::kill(runs.back()["pid"].get<pid_t>(), 0), 0);
}

TEST_F(SessionExports, TraceSavesWhereAnsweredOrKeepsTheTemporaryArchive) {
  const auto id = session("trace-agent-1");
  const auto target = standin.root() / "saved.tar.gz";
  std::vector<std::string> revealed;
  std::vector<platform::SaveDialog> asked;
  auto reveal = [&](const std::string& p) { revealed.push_back(p); };
  auto out = commands::detail::answer_json(session_trace_export_with(
      {id, std::nullopt, nullptr},
      [&](const platform::SaveDialog& d) -> platform::DialogAnswer {
        asked.push_back(d);
        return target.string();
      },
      reveal, &cli_sessions::validate_agent_session_id));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["path"], target.string());
  EXPECT_EQ((*out)["localOnly"], true);
  EXPECT_FALSE(out->contains("uploaded"));
  EXPECT_TRUE(fs::exists(target));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save session trace");
  EXPECT_EQ(asked[0].default_name, "vorrel-trace-trace-ag.tar.gz");
  auto runs = standin.events("start");
  EXPECT_EQ(runs.back()["options"].contains("--local"), true);

  out = commands::detail::answer_json(session_trace_export_with(
      {"  " + id + "  ", false, nullptr},
      [](const platform::SaveDialog&) -> platform::DialogAnswer { return std::nullopt; }, reveal,
      &cli_sessions::validate_agent_session_id));
  ASSERT_TRUE(out) << out.error();
  const fs::path kept = (*out)["path"].get<std::string>();
  EXPECT_NE(kept, target);
  EXPECT_TRUE(fs::is_regular_file(kept));
  EXPECT_EQ((*out)["uploaded"], true);
  EXPECT_EQ(session_trace_export_with({" ", std::nullopt, nullptr}, {}, reveal, {}).error(),
            "session id is empty");
  // An agent session that would read as an option runs nothing.
  const auto dashed = session("-x");
  const auto runs_before = standin.events("start").size();
  EXPECT_EQ(session_trace_export_with({dashed, std::nullopt, nullptr}, {}, reveal,
                                      &cli_sessions::validate_agent_session_id)
                .error(),
            "invalid agent_session_id");
  EXPECT_EQ(standin.events("start").size(), runs_before);
}

}  // namespace
}  // namespace vorrel::session_exports
