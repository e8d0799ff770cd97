#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "agent_cli/cli_test_env.hpp"
#include "agent_cli/leader.hpp"
#include "agent_cli/serve.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/process_identity.hpp"
#include "core/text.hpp"
#include "support/eventually.hpp"
#include "support/results.hpp"
#include "support/socket_path.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using vorrel::testing::refusal_of;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string cmdline_of(pid_t pid) {
  auto text = vorrel::testing::proc_text(pid, "cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

struct ModeTest : cli_test::CliEnv {
  void SetUp() override {
    CliEnv::SetUp();
    link_standin(home / ".vorrel" / "bin" / "vorrel");
    env.set("VORREL_LEADER_SOCKET", "  " + leader_socket().string() + "  ");
  }
  fs::path leader_socket() const { return vorrel::testing::socket_path_in(root, "leader.sock"); }
};

TEST_F(ModeTest, LeaderStartsIsListedAndStopsOnlyItsOwnChild) {
  EXPECT_EQ(leader::socket_path(), leader_socket());
  auto before = leader::build_status();
  EXPECT_EQ(before.state, "stopped");
  EXPECT_TRUE(before.cli_supports_leader);

  auto started = leader::start_leader();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->state, "running");
  auto tracked = leader::tracked_pid();
  ASSERT_TRUE(tracked);
  EXPECT_EQ(started->pid, tracked);
  EXPECT_NE(cmdline_of(static_cast<pid_t>(*tracked))
                .find("agent leader --no-exit-on-disconnect --no-auto-update "
                      "--leader-socket " +
                      leader_socket().string()),
            std::string::npos);
  // A second start spawns nothing.
  auto again = leader::start_leader();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pid, tracked);

  auto stopped = leader::stop_leaders({});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_FALSE(leader::tracked_pid());
  EXPECT_FALSE(cli_test::process_alive(static_cast<pid_t>(*tracked)));
  auto json = leader::to_json(*stopped);
  EXPECT_EQ(json["serveHint"],
            "Managed in Settings → Runtime → Agent serve (`vorrel agent serve`; secret masked).");
}

TEST_F(ModeTest, LeaderReportsAMissingCli) {
  fs::remove(home / ".vorrel" / "bin" / "vorrel");
  auto s = leader::build_status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.message, "Vorrel Build CLI not found. Install or set the CLI path under Runtime.");
  auto list = leader::list_blocking();
  EXPECT_EQ(list["leaders"], nlohmann::ordered_json::array());
  EXPECT_EQ(list["error"], "Vorrel Build CLI not found");
  EXPECT_EQ(refusal_of(leader::start_leader()), "Vorrel Build CLI not found");
}

// The CLI would bind it: a path no socket address holds is refused by its limit, nothing started.
TEST_F(ModeTest, ALeaderSocketNoSocketAddressHoldsIsRefusedByItsLimit) {
  const auto deep = root / std::string(120, 'l') / "leader.sock";
  env.set("VORREL_LEADER_SOCKET", deep.string());
  EXPECT_EQ(refusal_of(leader::start_leader()), "leader socket path too long (" +
                                                    std::to_string(deep.native().size()) +
                                                    " bytes, at most 107): " + deep.string());
  EXPECT_FALSE(leader::tracked_pid());
}

TEST_F(ModeTest, DeeplyNestedLeaderJsonIsRefusedAndTheProcessGoesOn) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const auto config = root / "standin.json";
  std::ofstream(config) << nlohmann::json{{"vorrel",
                                           {{"commands",
                                             {{{"words", {"leader", "list"}}, {"stdoutRaw", deep}},
                                              {{"words", {"leader", "info"}},
                                               {"stdoutRaw", "{\"info\":" + deep + "}"}}}}}}}
                               .dump();
  env.set("VORREL_STANDIN_CONFIG", config.string());

  auto listed = leader::list_blocking();
  EXPECT_EQ(listed["error"], "invalid leader list JSON: JSON nested deeper than 256 levels");
  EXPECT_TRUE(listed["leaders"].empty());
  auto info = leader::info_blocking(std::nullopt);
  EXPECT_EQ(info.error, "invalid leader info JSON: JSON nested deeper than 256 levels");

  // The limit itself is accepted; brackets inside strings do not count.
  const auto nested = [](int levels) {
    return "{\"leaders\":[{\"pid\":1,\"x\":" + std::string(levels - 3, '[') + "\"[[[\"" +
           std::string(levels - 3, ']') + "}]}";
  };
  EXPECT_TRUE(leader::parse_list_output(nested(256)));
  EXPECT_EQ(refusal_of(leader::parse_list_output(nested(257))),
            "invalid leader list JSON: JSON nested deeper than 256 levels");
}

TEST(LeaderReaders, ListAndInfoShapes) {
  struct ListCase {
    std::string text;
    std::vector<std::optional<std::int64_t>> pids;
  } lists[] = {
      {"", {}},
      {R"({"processes":[{"pid":7}]})", {7}},
      {R"({"leaders":{"pid":3}})",
       {std::nullopt}},  // not an array: the object itself, no top-level pid
      {R"([{"pid":7.0},{"pid":"7","leader_pid":8},{"leader_pid":9}])",
       {std::nullopt, std::nullopt, 9}},
  };
  for (const auto& c : lists) {
    auto parsed = leader::parse_list_output(c.text);
    ASSERT_TRUE(parsed) << c.text;
    std::vector<std::optional<std::int64_t>> pids;
    for (const auto& e : *parsed) pids.push_back(e.pid);
    EXPECT_EQ(pids, c.pids) << c.text;
  }
  EXPECT_TRUE(refusal_of(leader::parse_list_output("{")).starts_with("invalid leader list JSON: "));

  EXPECT_EQ(refusal_of(leader::parse_info_output("  ")), "empty leader info response");
  auto info = leader::parse_info_output(
      R"({"pid":12.5,"leader_pid":12,"socket_path":"  ","socketPath":" /s ","protocol_version":1,"uptime":5})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, 12);
  EXPECT_EQ(info->socket_path, "/s");
  EXPECT_EQ(info->protocol_version, std::nullopt);
  EXPECT_EQ(info->uptime_ms, 5);
  auto text_info = leader::parse_info_output(R"({"info":"busy"})");
  ASSERT_TRUE(text_info);
  EXPECT_EQ(text_info->pid, std::nullopt);
  EXPECT_EQ(text_info->raw, nlohmann::ordered_json("busy"));
}

TEST_F(ModeTest, ServeStartsWithAFreshSecretReportsMaskedStatusAndStops) {
  const auto bind = "127.0.0.1:" + std::to_string(free_port());
  logging::Capture capture;
  auto started = serve::serve_start(bind, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  EXPECT_EQ(s["state"], "running");
  ASSERT_TRUE(s["pid"].is_number());
  const auto pid = s["pid"].get<pid_t>();
  const auto url = s["connectionUrl"].get<std::string>();
  const auto secret = url.substr(url.find("server-key=") + 11);
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(s["secretMasked"], "\u2022\u2022\u2022\u2022" + secret.substr(39));
  for (const auto& r : capture.records())
    for (const auto& f : r.fields)
      EXPECT_EQ(f.value.find(secret), std::string::npos) << r.message << " " << f.name;

  auto status = serve::build_status(false);
  EXPECT_EQ(status["state"], "running");
  EXPECT_TRUE(status["portOpen"].get<bool>());
  EXPECT_FALSE(status.contains("connectionUrl"));
  EXPECT_EQ(status["pid"], pid);

  // Another start answers the running server instead of spawning.
  EXPECT_EQ((*serve::serve_start(bind, std::nullopt))["pid"], pid);

  auto stopped = serve::serve_stop();
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_TRUE(stopped["pid"].is_null());
  EXPECT_FALSE(stopped.contains("secretMasked"));
  EXPECT_FALSE(cli_test::process_alive(pid));
}

// Another local user reads every process's command line: the secret travels by the CLI's
// environment or a file of this user's where the CLI takes one, and only a CLI that takes neither
// gets it on its command line, which the answer and the log then say.
TEST_F(ModeTest, TheServeSecretStaysOffTheCommandLineWhereTheCliAllows) {
  const struct {
    const char* secret_from;  // what the CLI's help offers besides --secret
    bool on_command_line;
  } cases[] = {{"env", false}, {"file", false}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret_from);
    const auto config = root / "standin.json";
    std::ofstream(config, std::ios::trunc)
        << nlohmann::json{{"vorrel", {{"serveSecretFrom", c.secret_from}}}}.dump();
    env.set("VORREL_STANDIN_CONFIG", config.string());
    const auto bind = "127.0.0.1:" + std::to_string(free_port());
    logging::Capture capture;
    auto started = serve::serve_start(bind, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)["state"], "running") << started->dump();
    const auto url = (*started)["connectionUrl"].get<std::string>();
    const auto secret = url.substr(url.find("server-key=") + 11);
    const auto pid = (*started)["pid"].get<pid_t>();
    EXPECT_EQ(cmdline_of(pid).find(secret) != std::string::npos, c.on_command_line)
        << cmdline_of(pid);
    EXPECT_EQ((*started)["secretOnCommandLine"], c.on_command_line);
    bool warned = false;
    for (const auto& r : capture.records())
      warned = warned || (r.level == logging::Level::Warn &&
                          r.message.find("other local users can read it") != std::string::npos);
    EXPECT_EQ(warned, c.on_command_line);
    if (std::string_view(c.secret_from) == "file") {
      struct stat st {};
      ASSERT_EQ(::stat(serve::serve_secret_file().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(cli_test::read_file(serve::serve_secret_file()), secret);
    }
    serve::serve_stop();
    EXPECT_FALSE(fs::exists(serve::serve_secret_file()));
  }
}

// A host killed by SIGKILL has no time to stop its server: the server ends with it all the same,
// and the next start clears the secret and the record it left.
TEST_F(ModeTest, TheServerEndsWithItsHostEvenWhenTheHostIsKilled) {
  const auto bind = "127.0.0.1:" + std::to_string(free_port());
  const auto pid_file = root / "serve.pid";
  const auto cli = (home / ".vorrel" / "bin" / "vorrel").string();
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    auto spawned = serve::spawn_serve_process(cli, bind, serve::random_token(), std::nullopt,
                                              serve::SecretRoad::File);
    if (!spawned) ::_exit(1);
    std::ofstream(pid_file) << spawned->child->pid();
    for (;;) ::pause();
  }
  pid_t server = 0;
  ASSERT_TRUE(vorrel::testing::eventually([&] {
    std::ifstream(pid_file) >> server;
    return server > 0 && serve::bind_port_open(bind);
  })) << "the server never listened";
  const auto record = nlohmann::json::parse(cli_test::read_file(serve::serve_record_file()));
  EXPECT_EQ(record["pid"], server);
  EXPECT_EQ(record["bind"], bind);
  ASSERT_TRUE(fs::exists(serve::serve_secret_file()));

  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(cli_test::gone_within(server, std::chrono::seconds(5)))
      << "the server outlived its host";
  // A zombie leader reads as gone while its other threads still hold the listening socket.
  EXPECT_TRUE(vorrel::testing::eventually([&] { return !serve::bind_port_open(bind); }))
      << "the port stayed open after the server ended";
  if (cli_test::process_alive(server)) ::kill(server, SIGKILL);  // started by this test

  EXPECT_EQ(serve::end_left_behind(), 0u);
  EXPECT_FALSE(fs::exists(serve::serve_secret_file()));
  EXPECT_FALSE(fs::exists(serve::serve_record_file()));
}

// A server an earlier run left behind is ended by the next, but only once the record proves the
// process is that server: the same start time and boot, running `agent serve --bind` the bind.
TEST_F(ModeTest, ARestartedHostEndsOnlyTheServerItsRecordProves) {
  const auto cli = (home / ".vorrel" / "bin" / "vorrel").string();
  const struct {
    const char* name;
    bool serve;              // the process is a server (else a sleep started by this test)
    bool same_bind;          // the record names the bind it serves
    std::uint64_t tick_off;  // added to the recorded start time
    bool same_boot;
    bool ended;
    const char* program = nullptr;  // the server runs as this copy of the CLI, not the app's
  } cases[] = {
      {"the recorded server", true, true, 0, true, true},
      {"another start time", true, true, 1, true, false},
      {"another boot", true, true, 0, false, false},
      {"another bind", true, false, 0, true, false},
      {"not a server", false, true, 0, true, false},
      {"the same server under another program's path", true, true, 0, true, false, "other-cli"},
  };
  // A program of the user's with the very same arguments, serving: a script elsewhere that runs
  // the CLI's own code.
  const auto other_cli = root / "elsewhere" / "other-cli";
  fs::create_directories(other_cli.parent_path());
  std::ofstream(other_cli) << "#!/usr/bin/env python3\nimport runpy\nrunpy.run_path("
                           << nlohmann::json(fs::canonical(cli).string()).dump()
                           << ", run_name=\"__main__\")\n";
  fs::permissions(other_cli, fs::perms::owner_all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bind = "127.0.0.1:" + std::to_string(free_port());
    const auto program = c.program ? other_cli.string() : cli;
    core::process::Command command =
        c.serve ? core::process::Command{.program = program,
                                         .args = {"agent", "serve", "--bind", bind, "--secret",
                                                  serve::random_token()}}
                : core::process::Command{.program = "sleep", .args = {"300"}};
    auto left = core::process::spawn(command, {.in = core::process::Stdio::Null,
                                               .out = core::process::Stdio::Null,
                                               .err = core::process::Stdio::Null});
    ASSERT_TRUE(left) << left.error();
    if (c.serve) {
      ASSERT_TRUE(vorrel::testing::eventually([&] { return serve::bind_port_open(bind); }));
    }
    const auto identity = core::process::identify(left->pid());
    ASSERT_TRUE(identity);
    fs::create_directories(serve::serve_record_file().parent_path());
    std::ofstream(serve::serve_record_file()) << nlohmann::json{
        {"pid", identity->pid},
        {"startTicks", identity->start_ticks + c.tick_off},
        {"bootId", c.same_boot ? identity->boot_id : std::string("other")},
        {"bind", c.same_bind
                     ? bind
                     : std::string("127.0.0.1:1")}}.dump();
    std::ofstream(serve::serve_secret_file()) << "left";

    EXPECT_EQ(serve::end_left_behind(), c.ended ? 1u : 0u);
    if (c.ended) {
      // Let go of by the time the end returns: a server is started on that port next.
      EXPECT_FALSE(serve::bind_port_open(bind)) << "the port was still open after the end";
      const auto status = left->wait();
      EXPECT_TRUE(status.second) << "ended by a signal";
    } else {
      EXPECT_TRUE(left->running() && !left->has_ended()) << "a process not proven ours was ended";
    }
    EXPECT_FALSE(fs::exists(serve::serve_secret_file()));
    EXPECT_FALSE(fs::exists(serve::serve_record_file()));
  }
}

// Another program run with the CLI's arguments (an interpreter given the tail `agent serve --bind
// <bind>`), or a record whose fields are not of their types: nothing is ended, nothing throws,
// and the record is dropped, so that the status, start and stop work on.
TEST_F(ModeTest, ARecordOfTheWrongShapeOrProgramEndsNothingAndIsDropped) {
  const auto bind = "127.0.0.1:" + std::to_string(free_port());
  auto user = core::process::spawn(
      {.program = "python3",
       .args = {"-c", "import time; time.sleep(300)", "agent", "serve", "--bind", bind}},
      {.in = core::process::Stdio::Null,
       .out = core::process::Stdio::Null,
       .err = core::process::Stdio::Null});
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(vorrel::testing::eventually([&] {
    const auto args = core::process::read_proc_cmdline(user->pid());
    return args && args->size() == 7;
  })) << "the interpreter never ran";
  const auto identity = core::process::identify(user->pid());
  ASSERT_TRUE(identity);
  const nlohmann::json good{{"pid", identity->pid},
                            {"startTicks", identity->start_ticks},
                            {"bootId", identity->boot_id},
                            {"bind", bind}};
  const auto with = [&](const char* key, nlohmann::json value) {
    auto record = good;
    record[key] = std::move(value);
    return record.dump();
  };
  const struct {
    const char* name;
    std::string text;
  } records[] = {
      {"another program with the CLI's arguments", good.dump()},
      {"pid as text", with("pid", std::to_string(identity->pid))},
      {"pid as a fraction", with("pid", identity->pid + 0.5)},
      {"pid negative", with("pid", -identity->pid)},
      {"pid an object", with("pid", nlohmann::json::object())},
      {"start time as text", with("startTicks", std::to_string(identity->start_ticks))},
      {"start time negative", with("startTicks", -1)},
      {"boot as a number", with("bootId", 7)},
      {"bind as a number", with("bind", 7)},
      {"bind null", with("bind", nullptr)},
      {"an array", nlohmann::json::array({identity->pid, bind}).dump()},
      {"a number", "123"},
      {"not JSON", "{\"pid\":"},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    fs::create_directories(serve::serve_record_file().parent_path());
    std::ofstream(serve::serve_record_file(), std::ios::trunc) << r.text;
    std::size_t ended = 99;
    EXPECT_NO_THROW(ended = serve::end_left_behind());
    EXPECT_EQ(ended, 0u);
    EXPECT_FALSE(fs::exists(serve::serve_record_file())) << "the record was kept";
    EXPECT_TRUE(user->running() && !user->has_ended()) << "the user's process was ended";
  }
  // The commands read the record too: none of them fails on one of the wrong shape.
  std::ofstream(serve::serve_record_file(), std::ios::trunc) << with("pid", "123");
  EXPECT_NO_THROW((void)serve::serve_status(false));
  EXPECT_NO_THROW((void)serve::stop_serving());
  EXPECT_TRUE(user->running() && !user->has_ended());
}

TEST_F(ModeTest, ServeRefusesBadBindsAndRemotes) {
  struct Case {
    std::optional<std::string> bind, remote;
    std::string error;
  } cases[] = {
      {"127.0.0.1", std::nullopt, "invalid serve bind `127.0.0.1`: invalid socket address"},
      {"ws://127.0.0.1:2419", std::nullopt,
       "invalid serve bind (expected host:port): ws://127.0.0.1:2419"},
      {"127.0.0.1:2419/x", std::nullopt,
       "invalid serve bind (expected host:port): 127.0.0.1:2419/x"},
      {"127.0.0.1:99999", std::nullopt, "invalid serve bind `127.0.0.1:99999`: invalid port value"},
      {std::nullopt, "ftp://h", "invalid serve --remote URL (expected ws:// or wss://): ftp://h"},
      {std::nullopt, "wss://h/ws?x=1&Token=a",
       "invalid serve --remote URL: do not include secrets in the URL query"},
      {std::nullopt, "wss://h/ws?my_access_token=a",
       "invalid serve --remote URL: do not include secrets in the URL query"},
      {std::nullopt, "wss:///ws", "invalid serve --remote URL (empty host): wss:///ws"},
      {std::nullopt, "ws://a b", "invalid serve --remote URL (whitespace not allowed)"},
  };
  for (const auto& c : cases) {
    auto r = serve::serve_start(c.bind, c.remote);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(serve::build_status(false)["pid"].is_number());
}

TEST(ServeProbe, AddressValidationAndConnect) {
  struct Case {
    std::string addr, error;
  } cases[] = {
      {"   ", "empty address"},
      {"http://h:1/x", "probe address must be host:port only (no URL scheme, path, or query)"},
      {"h#1", "probe address must be host:port only (no URL scheme, path, or query)"},
      {"h:1?Server-Key=x", "probe address must be host:port only (no URL scheme, path, or query)"},
      {"Server-Key:1", "probe address must not include a secret"},
      {"a SECRET=b:1", "probe address must not include a secret"},
      {"a b:1", "invalid probe address"},
      {"127.0.0.1", "invalid probe address `127.0.0.1`: invalid socket address"},
  };
  for (const auto& c : cases) {
    auto r = serve::tcp_probe(c.addr);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_TRUE(r["latencyMs"].is_null());
    EXPECT_EQ(r["error"], c.error) << c.addr;
    EXPECT_EQ(r["target"], std::string(core::text::trim_unicode(c.addr)));
  }
  auto closed = serve::tcp_probe(" 127.0.0.1:" + std::to_string(free_port()) + " ");
  EXPECT_FALSE(closed["ok"].get<bool>());
  EXPECT_TRUE(closed["latencyMs"].is_number());
  EXPECT_NE(closed["error"].get<std::string>().find("refused"), std::string::npos) << closed.dump();
  EXPECT_EQ(serve::mask_secret("abc"), "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(serve::mask_secret("  "), "");
  auto token = serve::random_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(token, serve::random_token());
}

}  // namespace
}  // namespace vorrel
