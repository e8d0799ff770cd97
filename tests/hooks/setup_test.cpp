// The managed set-up report, its preview and install, the MCP doctor and the remembered chat,
// against the agent CLI stand-in's canned answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "extensions/managed_setup.hpp"
#include "hooks/hooks_fixture.hpp"
#include "store/data_root.hpp"

namespace vorrel::hooks {
namespace {

using testing_support::HooksCommandTest;
using testing_support::Json;
using testing_support::process_alive;
namespace fs = std::filesystem;
namespace hs = extensions::managed_setup;

class SetupCommandsTest : public HooksCommandTest {
 protected:
  void SetUp() override {
    HooksCommandTest::SetUp();
    etc_ = standin.root() / "etc-vorrel";
    fs::create_directories(etc_);
    standin.set_env("VORREL_APP_SYSTEM_CONFIG_DIR", etc_.string());
  }
  // An empty CliLimits carries the defaults, such as twelve seconds for inspect, so a one-second
  // limit from one test cannot fail the next.
  void TearDown() override { hs::set_cli_limits({}); }
  void rules(Json commands) {
    standin.write_config({{"vorrel", {{"commands", std::move(commands)}}}});
  }
  // Runs the install coroutine directly instead of through a command, so that the restart step can
  // be replaced by a counter. Waiting on the future keeps the captured reference valid until the
  // task has ended.
  Json install(int& restarts) {
    auto task = hs::run_setup_install(app_, [&restarts]() -> boost::asio::awaitable<void> {
      ++restarts;
      co_return;
    });
    return core::records::to_json<Json>(
        boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future).get());
  }
  // Gives the first start in the event list whose first argument is the word, or a null Json when
  // there is none; callers tell the two apart with is_object or is_null.
  Json last_start_of(std::string_view word) {
    // A start without arguments has to be skipped before element zero is read, since indexing past
    // the end of a const Json array is undefined.
    for (const auto& e : standin.events("start"))
      if (!e["argv"].empty() && e["argv"][0] == word) return e;
    return Json();
  }
  fs::path etc_;
};

TEST_F(SetupCommandsTest, WithoutACliOnlyTheLocalFilesAreReported) {
  hide_cli();
  std::ofstream(etc_ / "managed_config.toml") << "x";
  // A folder with the config's name does not count as the file, hence managedConfigPresent is
  // false below.
  fs::create_directories(store::agent_home_dir("independent") / "managed_config.toml");
  const auto s = ok("managed_setup_status", Json::object());
  EXPECT_EQ(s["cliFound"], false);
  EXPECT_EQ(s["reason"], "Vorrel Build CLI not found; local files only");
  EXPECT_EQ(s["managedConfigPresent"], false);
  EXPECT_EQ(s["systemManagedConfigPresent"], true);
  EXPECT_EQ(s["presenceOnly"], true);
  // What only the CLI could tell is left out of the reply, not reported as false.
  EXPECT_FALSE(s.contains("signatureVerified"));
  EXPECT_FALSE(s.contains("managedSettingsActive"));

  const auto preview = ok("setup_preview", Json::object());
  // Without a CLI the preview still answers; the failure sits in the reply and its errorKind.
  EXPECT_EQ(preview["ok"], false);
  EXPECT_EQ(preview["error"], "Vorrel Build CLI not found");
  EXPECT_EQ(preview["errorKind"], "cli_missing");
}

TEST_F(SetupCommandsTest, TheStatusRepeatsTheClisVerdictOrSaysItRestsOnPresence) {
  std::ofstream(etc_ / "managed_config.toml") << "x";
  // None of this amounts to a signature verdict: verified under permissions is not taken for one,
  // and signatureVerified is the text "true", not a boolean. The blank settings path is dropped as
  // well.
  rules({{{"words", {"inspect"}},
          {"stdoutJson",
           {{"permissions",
             {{"managedSettingsActive", true}, {"managedSettingsPath", "  "}, {"verified", true}}},
            {"signatureVerified", "true"}}}}});
  auto s = ok("managed_setup_status", Json::object());
  EXPECT_EQ(s["cliFound"], true);
  EXPECT_EQ(s["managedSettingsActive"], true);
  EXPECT_FALSE(s.contains("managedSettingsPath"));
  EXPECT_FALSE(s.contains("signatureVerified"));
  EXPECT_EQ(s["reason"], "presence only — App does not re-verify cryptographic signatures");

  // The report is found although it comes on stderr with exit code 2. Inside doctor,
  // config_signature_verified wins over verified, so the answer is false.
  rules({{{"words", {"inspect"}},
          {"stderr",
           Json{{"doctor", {{"verified", true}, {"config_signature_verified", false}}}}.dump()},
          {"exit", 2}}});
  s = ok("managed_setup_status", Json::object());
  EXPECT_EQ(s["signatureVerified"], false);
  EXPECT_EQ(s["signatureVerifySource"], "doctor");
  // A negative verdict is still a verdict, so the reply no longer rests on presence and needs no
  // reason.
  EXPECT_EQ(s["presenceOnly"], false);
  EXPECT_FALSE(s.contains("reason"));

  // An inspect that prints nothing does not fail the command; the trouble ends up in the reason.
  rules({{{"words", {"inspect"}}, {"stdout", ""}}});
  EXPECT_EQ(ok("managed_setup_status", Json::object())["reason"],
            "inspect soft-fail: inspect returned no output");
}

TEST_F(SetupCommandsTest, ASlowInspectIsKilledAtTwelveSeconds) {
  // The real default is checked as a plain value, and the kill itself is then tried with one
  // second to keep the test short.
  EXPECT_EQ(hs::CliLimits{}.inspect_secs, 12u);
  hs::set_cli_limits({.inspect_secs = 1});
  rules({{{"words", {"inspect"}}, {"hang", true}}});
  const auto s = ok("managed_setup_status", Json::object());
  EXPECT_EQ(s["reason"], "inspect soft-fail: inspect timed out after 1s");
  const auto started = last_start_of("inspect");
  ASSERT_TRUE(started.is_object());
  // The reply alone would not show whether the process was stopped or merely no longer waited for.
  EXPECT_FALSE(process_alive(started["pid"].get<pid_t>()));
}

TEST_F(SetupCommandsTest, ThePreviewMasksSecretFieldsAndWalksIntoTheRest) {
  const std::string token = "sk-" + std::string(40, 'a');
  // Keys are matched without regard to case or surrounding blanks, though " HEADERS " keeps its
  // spelling in the reply. env and headers are replaced whole, while tokens and
  // signature_fingerprint are walked into, so that count and kept survive.
  rules({{{"args", {"setup", "--json"}},
          {"stdoutJson",
           {{"env", {{"A", "b"}}},
            {" HEADERS ", {{"x", 1}}},
            {"tokens", {{"access_token", "t"}, {"note", " " + token + " "}, {"count", 2}}},
            {"signature_fingerprint", {{"client_secret", "s"}, {"kept", " yes "}}},
            {"deployment_sig", "z"}}}}});
  const auto p = ok("setup_preview", Json::object());
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["error"], nullptr);
  const auto& v = p["payload"];
  EXPECT_EQ(v["env"], "[REDACTED]");
  EXPECT_EQ(v[" HEADERS "], "[REDACTED]");
  EXPECT_EQ(v["tokens"]["access_token"], "[REDACTED]");
  // note is not a secret field name; the token is caught by its shape inside the text. The check
  // asks just that it is gone, not what stands in its place.
  EXPECT_EQ(v["tokens"]["note"].get<std::string>().find(token), std::string::npos);
  EXPECT_EQ(v["tokens"]["count"], 2);
  EXPECT_EQ(v["signature_fingerprint"]["client_secret"], "[REDACTED]");
  EXPECT_EQ(v["signature_fingerprint"]["kept"], "yes");
  EXPECT_EQ(v["deployment_sig"], "[REDACTED]");

  // Output that is not JSON gives a null payload and comes back as the message, cut from 5000
  // characters to 4000.
  rules({{{"args", {"setup", "--json"}}, {"stdout", std::string(5000, 'w')}}});
  const auto plain = ok("setup_preview", Json::object());
  EXPECT_EQ(plain["payload"], nullptr);
  EXPECT_EQ(plain["message"].get<std::string>().size(), 4000u);
}

TEST_F(SetupCommandsTest, FailedRunsAreClassified) {
  // Both streams hold text, and the error is taken from stderr.
  rules({{{"args", {"setup", "--json"}},
          {"stdout", "out"},
          {"stderr", "No deployment key; team sign-in needed"},
          {"exit", 1}}});
  auto p = ok("setup_preview", Json::object());
  EXPECT_EQ(p["ok"], false);
  EXPECT_EQ(p["error"], "No deployment key; team sign-in needed");
  EXPECT_EQ(p["errorKind"], "missing_auth");
  // With neither stream saying anything, a fixed sentence fills the error and the kind falls back
  // to other.
  rules({{{"args", {"setup", "--json"}}, {"exit", 1}}});
  p = ok("setup_preview", Json::object());
  EXPECT_EQ(p["error"], "Could not fetch managed configuration");
  EXPECT_EQ(p["errorKind"], "other");

  // The overlaps test the order of the checks. The first two texts share words with the
  // missing_auth message above, yet count as timeout and rejected, and a rejected signature gets
  // its own kind before the plain one.
  const std::pair<std::string, std::string> kinds[] = {
      {"timed out waiting for team sign-in", "timeout"},
      {"the deployment key was rejected", "rejected"},
      {"managed signature was rejected", "signature_rejected"},
      {"invalid JSON from server", "parse"},
      {"something else", "other"},
  };
  for (const auto& [text, kind] : kinds) EXPECT_EQ(hs::classify_setup_error(text), kind) << text;
}

TEST_F(SetupCommandsTest, AnInstallRestartsTheAgentOnlyWhenItSucceeded) {
  // The rules are used up in turn: the first install succeeds, the second fails with boom, and the
  // third meets the one that hangs.
  rules({{{"args", {"setup"}}, {"times", 1}},
         {{"args", {"setup"}}, {"times", 1}, {"stderr", "boom"}, {"exit", 1}},
         {{"args", {"setup"}}, {"hang", true}}});
  int restarts = 0;
  auto r = install(restarts);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["message"], "Applied managed configuration.");
  EXPECT_FALSE(r.contains("payload"));
  EXPECT_EQ(restarts, 1);
  r = install(restarts);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "boom");
  // Still one: a failed install must leave the running agent alone.
  EXPECT_EQ(restarts, 1);
  // The short limit for the hanging run alone: the two runs before it finish, however busy the
  // machine is.
  hs::set_cli_limits({.setup_secs = 2});
  r = install(restarts);
  EXPECT_EQ(r["error"], "vorrel command timed out after 2s");
  EXPECT_EQ(r["errorKind"], "timeout");
  EXPECT_EQ(restarts, 1);
  // The hanging run was started last, so its pid is in the last event.
  const auto hung = standin.events("start");
  ASSERT_FALSE(hung.empty());
  EXPECT_FALSE(process_alive(hung.back()["pid"].get<pid_t>()));
}

TEST_F(SetupCommandsTest, TheDoctorReadsTheReportBehindABannerInTheAgentHome) {
  // The name goes to the CLI as a bare argument, where a leading dash could pass for an option.
  auto bad = call("mcp_doctor", {{"name", "-x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid MCP server name");
  // Null shows that the name was refused before any CLI was started.
  EXPECT_TRUE(last_start_of("mcp").is_null());

  // Odd entries are mixed in on purpose. The server with a blank name and the source without a
  // path are dropped, healthy counts only as a real boolean, so "yes" means false, and a check
  // without a label is called "check" while an empty label stays empty.
  const Json report{
      {"servers",
       {{{"name", " fs "},
         {"transport", "stdio"},
         {"healthy", true},
         {"checks", {{{"passed", true}}, {{"label", ""}, {"detail", "  "}, {"hint", " h "}}}}},
        {{"name", "web"}, {"healthy", "yes"}},
        {{"name", "  "}, {"healthy", false}}}},
      {"sources",
       {{{"path", "/a"}, {"status", {{"status", "ok"}, {"server_count", 3}}}},
        {{"path", "/b"}, {"status", "missing"}},
        {{"path", "/c"}, {"status", {{"server_count", -1}}}},
        {{"status", "x"}}}}};
  // The report stands between a banner and a stray brace, so parsing the whole output in one go
  // would fail.
  rules({{{"words", {"mcp", "doctor"}},
          {"stdout", Json::array({"Checking servers...", report.dump(), "{"})}}});
  // A blank name is the same as none: the argv checked below ends at --json.
  const auto r = ok("mcp_doctor", {{"name", "  "}});
  EXPECT_EQ(r["ok"], false);
  // Two of the three servers remain, and web is unhealthy, which makes the whole reply not ok.
  EXPECT_EQ(r["summary"], (Json{{"total", 2}, {"healthy", 1}, {"unhealthy", 1}}));
  EXPECT_EQ(r["servers"][0]["name"], "fs");
  EXPECT_EQ(r["servers"][0]["checks"][0]["label"], "check");
  EXPECT_EQ(r["servers"][0]["checks"][1]["label"], "");
  EXPECT_FALSE(r["servers"][0]["checks"][1].contains("detail"));
  EXPECT_EQ(r["servers"][0]["checks"][1]["hint"], "h");
  EXPECT_EQ(r["servers"][1]["healthy"], false);
  // The status object is flattened into a word and a count. A count of -1 is dropped, and a status
  // object without a word becomes unknown.
  EXPECT_EQ(r["sources"], (Json{{{"path", "/a"}, {"status", "ok"}, {"serverCount", 3}},
                                {{"path", "/b"}, {"status", "missing"}},
                                {{"path", "/c"}, {"status", "unknown"}}}));
  const auto started = last_start_of("mcp");
  EXPECT_EQ(started["argv"], (Json{"mcp", "doctor", "--json"}));
  EXPECT_EQ(started["env"]["VORREL_HOME"], store::agent_home_dir("independent").string());
}

TEST_F(SetupCommandsTest, TheDoctorTurnsFailuresIntoTextsOrReports) {
  // The phrase is matched whatever its case. A named server that the CLI does not know becomes a
  // report with one unhealthy entry, so the caller gets the usual shape instead of an error.
  rules(
      {{{"words", {"mcp", "doctor"}}, {"stderr", "Error: MCP server 'x' NOT FOUND"}, {"exit", 1}}});
  auto r = ok("mcp_doctor", {{"name", "x"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["summary"], (Json{{"total", 1}, {"healthy", 0}, {"unhealthy", 1}}));
  ASSERT_EQ(r["servers"].size(), 1u);
  EXPECT_EQ(r["servers"][0]["name"], "x");
  EXPECT_EQ(r["servers"][0]["checks"][0]["label"], "server present");
  EXPECT_EQ(r["sources"], Json::array());
  EXPECT_TRUE(r.contains("rawText"));
  EXPECT_EQ(last_start_of("mcp")["argv"], (Json{"mcp", "doctor", "--json", "x"}));

  // Text that holds no report still gives a reply: no servers, not ok, and the raw text cut from
  // 1000 characters to 800.
  rules({{{"words", {"mcp", "doctor"}}, {"stdout", std::string(1000, 'z')}}});
  r = ok("mcp_doctor", Json::object());
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["summary"]["total"], 0);
  EXPECT_EQ(r["rawText"].get<std::string>().size(), 800u);

  // No output at all leaves nothing to show, so here the call fails instead of answering with an
  // empty report.
  rules({{{"words", {"mcp", "doctor"}}, {"stdout", ""}}});
  auto empty = call("mcp_doctor", Json::object());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "mcp doctor returned no output");

  hs::set_cli_limits({.doctor_secs = 1});
  rules({{{"words", {"mcp", "doctor"}}, {"hang", true}}});
  auto hung = call("mcp_doctor", Json::object());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "vorrel mcp doctor timed out after 1s");
  EXPECT_FALSE(process_alive(last_start_of("mcp")["pid"].get<pid_t>()));
}

// A doctor that could not check (an older CLI answers exit 2, or one that prints an empty report)
// vouches for nothing: the failure stands in its words, and every configured server the report
// leaves out is shown unchecked, never healthy.
TEST_F(SetupCommandsTest, TheDoctorNeverCallsUncheckedServersHealthy) {
  // The doctor's report is held against this file: cat and fs are why the totals below are 2 even
  // when the CLI names no server.
  fs::create_directories(store::agent_home_dir("independent"));
  std::ofstream(store::agent_home_dir("independent") / "config.toml")
      << "[mcp_servers.cat]\ncommand = \"/usr/bin/cat\"\n\n[mcp_servers.fs]\ncommand = \"npx\"\n";
  const Json empty{{"servers", Json::array()}, {"sources", Json::array()}};
  const Json fs_only{{"servers", {{{"name", "fs"}, {"healthy", true}, {"checks", Json::array()}}}}};
  // The rule lacks its words, which the loop adds. An empty raw means that rawText must be absent,
  // not blank.
  const struct {
    const char* what;
    Json rule;
    std::optional<std::string> name;
    bool ok;
    Json summary;
    std::vector<std::string> unchecked;
    std::optional<std::string> raw;
  } cases[] = {
      {"a CLI without the doctor",
       {{"stderr", "error: unrecognized subcommand 'doctor'"}, {"exit", 2}},
       std::nullopt,
       false,
       {{"total", 2}, {"healthy", 0}, {"unhealthy", 0}, {"unchecked", 2}},
       {"cat", "fs"},
       "error: unrecognized subcommand 'doctor'"},
      {"a report that names none of them",
       {{"stdout", empty.dump()}},
       std::nullopt,
       false,
       {{"total", 2}, {"healthy", 0}, {"unhealthy", 0}, {"unchecked", 2}},
       {"cat", "fs"},
       std::nullopt},
      {"a failed run that printed a report",
       {{"stdout", fs_only.dump()}, {"stderr", "boom"}, {"exit", 1}},
       std::nullopt,
       false,
       {{"total", 2}, {"healthy", 1}, {"unhealthy", 0}, {"unchecked", 1}},
       {"cat"},
       "boom"},
      {"one server asked for",
       {{"stdout", fs_only.dump()}},
       "fs",
       true,
       {{"total", 1}, {"healthy", 1}, {"unhealthy", 0}},
       {},
       std::nullopt},
  };
  // The third case adds up as 2 = 1 healthy + 0 unhealthy + 1 unchecked: fs keeps its result
  // though the run failed. In the last one cat is not added, because only fs was asked for, and
  // the summary has no unchecked count.
  for (const auto& c : cases) {
    Json rule = c.rule;
    rule["words"] = {"mcp", "doctor"};
    // Json::array keeps the single rule inside a list; plain braces around one Json value can be
    // taken as a copy of it.
    rules(Json::array({rule}));
    const auto r = ok("mcp_doctor", c.name ? Json{{"name", *c.name}} : Json::object());
    EXPECT_EQ(r["ok"], c.ok) << c.what;
    EXPECT_EQ(r["summary"], c.summary) << c.what;
    std::vector<std::string> unchecked;
    // An entry without the checked field counts as checked.
    for (const auto& s : r["servers"])
      if (s.value("checked", true) == false) {
        EXPECT_EQ(s["healthy"], false) << c.what;
        unchecked.push_back(s["name"]);
      }
    EXPECT_EQ(unchecked, c.unchecked) << c.what;
    EXPECT_EQ(r.contains("rawText") ? std::optional(r["rawText"].get<std::string>()) : std::nullopt,
              c.raw)
        << c.what;
  }
}

using RememberLastSessionTest = HooksCommandTest;

TEST_F(RememberLastSessionTest, WritesOnlyAChangedPairAndKeepsOtherChanges) {
  ASSERT_TRUE(call("settings_remember_last_session", {{"sessionId", "s1"}, {"projectId", "p1"}}));
  const auto path = store::settings_path();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Set back an hour, so that a rewrite shows even where file times are coarse. The stamp is read
  // back afterwards because the file system may round it.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(path);
  // Trimmed, this is the pair already stored, so the file must not be touched.
  ASSERT_TRUE(
      call("settings_remember_last_session", {{"sessionId", " s1 "}, {"projectId", "p1\t"}}));
  EXPECT_EQ(fs::last_write_time(path), stamp);

  // A change saved by someone else meanwhile stays.
  ASSERT_TRUE(
      store::update_settings([](settings::AppSettings& s) { s.reopen_last_session = true; }));
  // Ids differ by case, so S1 is a change, and leaving out projectId clears the stored one.
  ASSERT_TRUE(call("settings_remember_last_session", {{"sessionId", "S1"}}));
  const auto s = store::load_settings();
  EXPECT_EQ(s.last_session_id, "S1");
  EXPECT_EQ(s.last_project_id, std::nullopt);
  EXPECT_TRUE(s.reopen_last_session);
  std::ifstream file(path);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  // The cleared id is left out of the file, not written as null.
  EXPECT_EQ(text.find("lastProjectId"), std::string::npos);
}

}  // namespace
}  // namespace vorrel::hooks
