// The doctor report and the CLI's doctor run and fixes, against the CLI stand-in.
#include "diagnostics/doctor.hpp"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent_cli/cli_probe.hpp"
#include "commands/table.hpp"
#include "core/time.hpp"
#include "settings/secrets.hpp"
#include "support/json_order.hpp"
#include "support/standin_env.hpp"

namespace vorrel::doctor {
namespace {

using nlohmann::json;

class Doctor : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    // Secrets are cached for the whole process, so without this a test could see the keys of the
    // one before.
    secrets::forget_cached_secrets();
    cli_probe::forget_acp_agent_version();  // another test's agent may have reported one
  }
  // Cleared again so that a key written by a test here does not reach later tests.
  void TearDown() override { secrets::forget_cached_secrets(); }
  // Writes a config with this single command rule; tests that need another answer call it again
  // before the next run.
  void rule(json r) { standin.write_config({{"vorrel", {{"commands", json::array({r})}}}}); }
};

// Output that parses is a report even when the exit status is a failure. If there is none, error
// text about the --json option, in any case, counts as a CLI that is too old, while an unknown
// subcommand is only reported as missing JSON. Stdout of blanks counts as empty. When the CLI
// could not be run at all there is no exitOk, since no process ended.
TEST(CliDoctorObject, InterpretsEveryOutcome) {
  // Longer than the 240 characters of stderr that are quoted, so the message must end in an
  // ellipsis.
  const std::string long_err(300, 'e');
  struct Case {
    const char* name;
    CliDoctorRun run;
    // Compared as a whole object, so a key too many fails a row just as a missing one does.
    json expected;
  } cases[] = {
      {"runner error",
       {std::unexpected(std::string("Vorrel Build CLI not found"))},
       {{"available", false}, {"error", "Vorrel Build CLI not found"}, {"report", nullptr}}},
      {"json with failing exit",
       {{}, "{\"ok\":false}", "", false},
       {{"available", true}, {"error", nullptr}, {"report", {{"ok", false}}}, {"exitOk", false}}},
      {"too old",
       {{}, "", "error: Unknown Option '--json'", false},
       {{"available", false},
        {"error",
         "vorrel CLI does not support `doctor --json`; version 0.2.112 or newer is required"},
        {"report", nullptr},
        {"exitOk", false},
        {"reason", "cli_too_old"},
        {"minVersion", "0.2.112"}}},
      {"only subcommand",
       {{}, " \n", "error: unrecognized subcommand", false},
       {{"available", false},
        {"error", "vorrel doctor returned no JSON: error: unrecognized subcommand"},
        {"report", nullptr},
        {"exitOk", false}}},
      {"long stderr",
       {{}, "", long_err, true},
       {{"available", false},
        {"error", "vorrel doctor returned no JSON: " + std::string(240, 'e') + "\u2026"},
        {"report", nullptr},
        {"exitOk", true}}},
      {"nothing",
       {{}, "", "", true},
       {{"available", false},
        {"error", "vorrel doctor returned no output"},
        {"report", nullptr},
        {"exitOk", true}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::records::to_json<json>(cli_doctor_object(c.run)), c.expected) << c.name;

  // The preview keeps 200 characters: 14 of "Usage: vorrel " and 186 of the h's, then the
  // ellipsis.
  const auto bad = core::records::to_json<json>(
      cli_doctor_object({{}, "Usage: vorrel " + std::string(300, 'h'), "", true}));
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("Failed to parse vorrel doctor JSON: "));
  EXPECT_EQ(bad["stdoutPreview"], "Usage: vorrel " + std::string(186, 'h') + "\u2026");
}

TEST_F(Doctor, ReportHasEightChecksWithTheStandinsLevels) {
  // This file is what the auth check finds; it is named cliAuthJson in the detail below.
  standin.write_file("home/.vorrel/auth.json", "{}");
  const auto report = core::records::to_json<json>(build_doctor_report());
  const auto text = report.dump();
  EXPECT_TRUE(text.starts_with("{\"checks\":")) << text.substr(0, 40);
  std::vector<std::string> ids;
  for (const auto& c : report["checks"]) {
    ids.push_back(c["id"]);
    // Every check has the same five fields, whatever its level.
    EXPECT_EQ(c.size(), 5u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"cli", "auth", "workspace", "backend", "logs"}));
  EXPECT_EQ(report["checks"][1]["detail"], "Auth available via: cliAuthJson");
  EXPECT_EQ(report["cliDoctor"]["available"], true);
  EXPECT_EQ(report["cliDoctor"]["report"]["ok"], true);
  // The raw section repeats the CLI result in full, so the two must not drift apart.
  EXPECT_EQ(report["raw"]["cliDoctor"], report["cliDoctor"]);
  const auto& s = report["summary"];
  // The levels depend on the machine, so only the sum is fixed: each of the five checks is counted
  // under one level.
  EXPECT_EQ(s["ok"].get<int>() + s["warn"].get<int>() + s["fail"].get<int>(), 5);
}

TEST_F(Doctor, TheReportIsSentWithSortedKeysAndItsTimeAtTheZeroOffset) {
  standin.write_file("home/.vorrel/auth.json", "{}");
  // as the command answers it: written in the order the record gives its keys
  const auto sent = core::records::to_json<nlohmann::ordered_json>(build_doctor_report());
  // The ordered type keeps the keys as they were written. The plain json type sorts them itself
  // and would hide a wrong order.
  EXPECT_EQ(vorrel::testing::first_unsorted_object(sent), std::nullopt) << sent.dump();
  std::vector<std::string> keys;
  for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"checks", "cliDoctor", "generatedAt", "raw", "summary"}));
  const auto at = sent["generatedAt"].get<std::string>();
  // The offset is written out in digits; a trailing Z would be the same moment but fails here.
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  EXPECT_TRUE(core::time::parse_rfc3339(at)) << at;
}

TEST_F(Doctor, WithoutCliTheFirstCheckFails) {
  // With no CLI on the path and no auth file written in this test, the CLI check fails and the
  // auth check only warns. The mock setting is what turns the backend check into a warning.
  standin.set_env("PATH", "/nonexistent");
  standin.set_env("VORREL_APP_ACP", "mock");
  const auto report = core::records::to_json<json>(build_doctor_report());
  const auto& cli = report["checks"][0];
  EXPECT_EQ(cli["level"], "fail");
  EXPECT_EQ(
      cli["detail"],
      "Vorrel Build CLI not found. Install from Settings \u2192 Runtime or the setup wizard.");
  EXPECT_TRUE(cli["meta"]["candidatesTried"].is_array());
  EXPECT_EQ(report["cliDoctor"]["error"], "Vorrel Build CLI not found");
  // Nothing was started, so there is no exit status to report.
  EXPECT_FALSE(report["cliDoctor"].contains("exitOk"));
  EXPECT_EQ(report["checks"][1]["level"], "warn");  // no auth at all
  EXPECT_EQ(report["checks"][3]["level"], "warn");  // mock backend
  EXPECT_EQ(report["raw"]["app"]["backendDefault"], "mock_acp");
  EXPECT_GE(report["summary"]["fail"].get<int>(), 1);
}

TEST_F(Doctor, TooOldCliAndBadJsonAreReported) {
  // Other wording than in the table above, "unexpected argument", is also recognized as a CLI
  // without the --json option.
  rule({{"words", {"doctor"}},
        {"stderr", "error: unexpected argument '--json' found"},
        {"exit", 2}});
  EXPECT_EQ(core::records::to_json<json>(run_cli_doctor_json())["reason"], "cli_too_old");
  rule({{"words", {"doctor"}}, {"stdout", "{not json"}});
  const auto bad = core::records::to_json<json>(run_cli_doctor_json());
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("Failed to parse vorrel doctor JSON: "));
  EXPECT_EQ(bad["stdoutPreview"], "{not json");
}

TEST_F(Doctor, HangingCliIsKilledAtTheLimit) {
  rule({{"words", {"doctor"}}, {"hang", true}});
  // The argument is the limit in seconds and appears in the message as 1s. It is kept short
  // because the test waits it out.
  const auto out = core::records::to_json<json>(run_cli_doctor_json(1));
  EXPECT_EQ(out["error"], "vorrel command timed out after 1s");
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  const pid_t pid = starts.back()["pid"].get<pid_t>();
  // Signal 0 sends nothing and only asks whether the process exists. A child that was killed but
  // not waited for would still be found, so a failure here shows both steps were done.
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

// Up to 128 characters pass. Dots, dashes and underscores are allowed inside an id but not as its
// first character. The id is handed to the CLI as an argument of its own, where a leading dash
// could be read as an option.
TEST(DoctorFixId, AcceptsOnlyTheSafeForm) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{std::string(128, 'a'), true},
               {std::string(129, 'a'), false},
               {"a.b-c_1", true},
               {"-x", false},
               {".x", false},
               {"_x", false},
               {"a b", false},
               {"a/b", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_fix_id(c.id), c.ok) << c.id;
}

TEST_F(Doctor, FixRunsTheTrimmedIdAndMasksItsOutput) {
  // The key must be a stored secret for the mask to know it. SetUp has emptied the cache, so this
  // file is read afresh.
  standin.write_file("data/secrets.json", R"({"officialApiKey":"official-key-1"})");
  // The output is longer than the answer keeps, so it has to end in an ellipsis, and it carries
  // the key to show that it is masked before being returned.
  rule({{"words", {"doctor", "fix"}},
        {"stdout", "fixed with official-key-1 " + std::string(2100, 'o')},
        {"stderr", "warn"},
        {"exit", 1}});
  auto out = commands::detail::answer_json(cli_doctor_fix_command({"  stale.lock-1  "}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["id"], "stale.lock-1");
  EXPECT_EQ((*out)["ok"], false);
  // The CLI did run, so its failing exit shows only as ok false; the error field is kept for runs
  // that could not take place.
  EXPECT_FALSE(out->contains("error"));
  const auto stdout_text = (*out)["stdout"].get<std::string>();
  EXPECT_TRUE(stdout_text.starts_with("fixed with [REDACTED] ooo")) << stdout_text.substr(0, 40);
  EXPECT_TRUE(stdout_text.ends_with("\u2026"));
  const auto runs = standin.events("start");
  ASSERT_FALSE(runs.empty());
  // The id arrives trimmed and as a single argument, and --yes is added to it.
  EXPECT_EQ(runs.back()["argv"], json({"doctor", "fix", "stale.lock-1", "--yes"}));

  // Both ids are turned down before any run: one is empty once trimmed, the other starts with a
  // dash and is quoted in the message.
  EXPECT_EQ(cli_doctor_fix_command({"  "}).error(), "doctor fix id required");
  EXPECT_EQ(cli_doctor_fix_command({"-rf"}).error(), "invalid doctor fix id: -rf");
}

TEST_F(Doctor, FixWithoutCliAnswersTheErrorInBothFields) {
  standin.set_env("PATH", "/nonexistent");
  auto out = commands::detail::answer_json(cli_doctor_fix_command({"x"}));
  // The command itself succeeds. The missing CLI is told in the answer's fields, so a caller that
  // shows only stderr still has the reason.
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["ok"], false);
  EXPECT_EQ((*out)["stdout"], "");
  EXPECT_EQ((*out)["stderr"], "Vorrel Build CLI not found");
  EXPECT_EQ((*out)["error"], (*out)["stderr"]);
}

}  // namespace
}  // namespace vorrel::doctor
