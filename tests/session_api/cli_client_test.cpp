/*
 * Checks the session API's command-line client in two stages: arguments are parsed into a list
 * request, a send request or a refusal, and a request is then run for its exit status and printed
 * text. The parsing tests pass their words through argv() and read refusals through refusal_of().
 * The client tests run over a data root with no app behind it, so they cover the answers given
 * when nothing is listening. The last test changes the process environment to try the words that
 * switch a flag on.
 */
#include "session_api/cli_client.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::session_api {
namespace {

// The parser gets the program name first, so argv({}) is a command line of one word and not an
// empty list.
std::vector<std::string> argv(std::initializer_list<const char*> rest) {
  std::vector<std::string> out{"vorrel-app"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A result that is a request gives a marker text, so a failed comparison prints something readable
// where std::get would throw.
std::string refusal_of(const SessionApiCliRequest& r) {
  auto* refusal = std::get_if<Refusal>(&r);
  return refusal ? refusal->message : "<not a refusal>";
}

TEST(SessionApiCli, OnlySessionsOrSessionSendMakeAClientRequest) {
  // These options only qualify a command. Without --sessions or --session-send they do not make
  // one.
  for (auto args : {argv({}), argv({"--prompt", "x"}), argv({"--include-archived"}),
                    argv({"--idempotency-key", "k", "--prompt-file", "f"})}) {
    auto r = parse_cli_args(args);
    EXPECT_EQ(refusal_of(r), kNotASessionApiCommand);
    EXPECT_FALSE(is_client_request(r));
  }
  auto list = parse_cli_args(argv({"--session-send", "a", "--prompt", "p", "--sessions"}));
  ASSERT_TRUE(std::holds_alternative<ListRequest>(list)) << "--sessions wins";
  EXPECT_FALSE(std::get<ListRequest>(list).include_archived);
  // The position does not matter: --include-archived counts even when it stands before the
  // command.
  EXPECT_TRUE(std::get<ListRequest>(parse_cli_args(argv({"--include-archived", "--sessions"})))
                  .include_archived);
}

TEST(SessionApiCli, SendRefusals) {
  // A word starting with "--" is not taken as a value, so "--prompt --idempotency-key" has no
  // prompt, and "--prompt=hello" is not read as the option at all. An empty prompt is given but
  // refused. The bytes e3 80 80 are the ideographic space U+3000, which counts as blank too.
  struct Case {
    std::vector<std::string> args;
    const char* refusal;
  } cases[] = {
      {argv({"--session-send"}), "usage: --session-send <session-id> --prompt <text>"},
      {argv({"--session-send", "--prompt", "x"}),
       "usage: --session-send <session-id> --prompt <text>"},
      {argv({"--session-send", "   "}), "usage: --session-send <session-id> --prompt <text>"},
      {argv({"--session-send", "s", "--prompt", "--idempotency-key", "k"}),
       "provide --prompt <text> or --prompt-file <path>"},
      {argv({"--session-send", "s", "--prompt=hello"}),
       "provide --prompt <text> or --prompt-file <path>"},
      {argv({"--session-send", "s", "--prompt", ""}), "empty prompt"},
      {argv({"--session-send", "s", "--prompt", " \t\n\xe3\x80\x80"}), "empty prompt"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(parse_cli_args(c.args)), c.refusal);
  auto missing = parse_cli_args(argv({"--session-send", "s", "--prompt-file", "/no/such/file"}));
  EXPECT_NE(refusal_of(missing).find("No such file"), std::string::npos);
}

// A prompt file that cannot be read is refused with the path and the system's reason, whether
// the open or the first read fails.
TEST(SessionApiCli, SendRefusesAPromptFileThatCannotBeRead) {
  const auto folder = std::filesystem::temp_directory_path();
  // The first path fails at the open. A folder opens for reading but its first read fails, and so
  // does /proc/self/mem, where nothing is mapped at address 0.
  const std::pair<std::string, std::string> cases[] = {
      {"/no/such/file", "/no/such/file: No such file or directory"},
      {folder.string(), folder.string() + ": Is a directory"},
      {"/proc/self/mem", "/proc/self/mem: Input/output error"},
  };
  for (const auto& [path, refusal] : cases)
    EXPECT_EQ(
        refusal_of(parse_cli_args(argv({"--session-send", "s", "--prompt-file", path.c_str()}))),
        refusal);
}

TEST(SessionApiCli, SendRequestKeepsThePromptAndTheFirstKey) {
  // The session id is trimmed, while the prompt keeps its spaces. Of two keys the first one stays.
  auto r = parse_cli_args(argv({"--session-send", "  abc  ", "--prompt", "  hi  ",
                                "--idempotency-key", "k1", "--idempotency-key", "k2"}));
  ASSERT_TRUE(std::holds_alternative<SendRequest>(r)) << refusal_of(r);
  auto send = std::get<SendRequest>(r);
  EXPECT_EQ(send.session_id, "abc");
  EXPECT_EQ(send.prompt, "  hi  ");
  EXPECT_EQ(send.idempotency_key, "k1");
  // A single dash is an ordinary value; two dashes are needed to look like an option.
  auto dash = parse_cli_args(argv({"--session-send", "-", "--prompt", "x"}));
  EXPECT_EQ(std::get<SendRequest>(dash).session_id, "-");
}

TEST(SessionApiCli, OptionValueRules) {
  // An empty value is found and differs from no value: this is what separates the "empty prompt"
  // refusal from the one that asks for a prompt. "--last" has nothing after it and so has no
  // value.
  std::vector<std::string> a{"--prompt", "-", "--key", "--x", "--empty", "", "--last"};
  EXPECT_EQ(option_value(a, "--prompt"), "-");
  EXPECT_EQ(option_value(a, "--key"), std::nullopt);
  EXPECT_EQ(option_value(a, "--empty"), "");
  EXPECT_EQ(option_value(a, "--last"), std::nullopt);
  EXPECT_EQ(option_value(a, "--missing"), std::nullopt);
}

class SessionApiClientTest : public store::testing::DataRootTest {};

TEST_F(SessionApiClientTest, SendWithoutARunningAppSaysSoWithStatusTwo) {
  ::testing::internal::CaptureStdout();
  int status = run_cli_client(SendRequest{"s1", "hello", "key-1"});
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 2);
  // The whole text is compared, so the order of the fields and the indentation are part of what
  // callers can rely on.
  EXPECT_EQ(out,
            "{\n  \"ok\": false,\n  \"status\": \"app_not_running\",\n  \"sessionId\": \"s1\",\n"
            "  \"idempotencyKey\": \"key-1\",\n  \"message\": \"Vorrel App is not running. Start "
            "the app (or leave it in the tray), then retry.\"\n}\n");
}

TEST_F(SessionApiClientTest, StaleEndpointIsClassifiedAsNotRunning) {
  // An endpoint file as an app that has ended might leave it. Nothing is expected to answer on
  // this port, and the failed connection must read like a missing file.
  write_file(root() / "session-api.json", R"({"url":"http://127.0.0.1:9//","token":"t","pid":1})");
  ::testing::internal::CaptureStdout();
  int status = run_cli_client(SendRequest{"s1", "hello", std::nullopt});
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("\"status\": \"app_not_running\""), std::string::npos);
  // The request has no key, so the field is left out and not printed as null.
  EXPECT_EQ(out.find("idempotencyKey"), std::string::npos);
  // The quotes belong to the search, since a bare t occurs in other words of the output.
  EXPECT_EQ(out.find("\"t\""), std::string::npos) << "the token is never printed";
}

TEST_F(SessionApiClientTest, ListWithoutAnEndpointIsTheLocalIndex) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Unlike a send, a list succeeds without the app: it reads the local index, which is empty here,
  // and prints no warning.
  EXPECT_EQ(run_cli_client(ListRequest{false}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[]\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EnvFlag, AcceptsOnlyTheFourWords) {
  struct Case {
    // Values are trimmed and compared without regard to case, so " ON " counts. "y" and "enabled"
    // do not, because a word must match in full.
    const char* value;
    bool on;
  } cases[] = {{"1", true},  {" ON ", true}, {"Yes", true},      {"TRUE", true},
               {"0", false}, {"y", false},   {"enabled", false}, {"", false}};
  for (const auto& c : cases) {
    vorrel::testing::set_env("VORREL_TEST_FLAG", c.value);
    EXPECT_EQ(env_flag("VORREL_TEST_FLAG"), c.on) << c.value;
  }
  // Removing the variable tests the unset case, which is apart from the empty value above, and
  // leaves nothing behind for later tests.
  vorrel::testing::unset_env("VORREL_TEST_FLAG");
  EXPECT_FALSE(env_flag("VORREL_TEST_FLAG"));
}

}  // namespace
}  // namespace vorrel::session_api
