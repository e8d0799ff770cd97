// The executable's command-line client mode against a running session API (fake send road) and
// against none: standard output, standard error and exit statuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_road.hpp"
#include "session_api/http_api.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/loopback_listener.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_api {
namespace {

using vorrel::testing::run_command;

// A loopback port nobody listens on whose digits hold "503".
int refused_port_with_503() {
  // Each candidate holds the digits 503, and the first one whose connect fails is returned: 15030
  // is passed over for 25030 if something listens on it. Zero means that all six took a
  // connection, which the caller has to rule out.
  for (int port : {15030, 25030, 35030, 45030, 55030, 5030}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    if (rc != 0) return port;
  }
  return 0;
}

class SessionApiClientExe : public store::testing::DataRootTest {
 protected:
  // Standard output and standard error come back apart, next to the exit status, so a test can
  // tell which stream a message went to.
  vorrel::testing::RunResult client(std::vector<std::string> args) {
    return run_command(vorrel::testing::app_argv(std::move(args)));
  }
};

TEST_F(SessionApiClientExe, UsageErrorsGoToStandardErrorWithStatusOne) {
  auto r = client({"--session-send", "--prompt", "x"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: --session-send <session-id> --prompt <text>\n");
}

TEST_F(SessionApiClientExe, NotRunningIsStatusTwoWhateverThePortsDigits) {
  auto none = client({"--session-send", "s", "--prompt", "x"});
  EXPECT_EQ(none.status.code, 2);
  EXPECT_NE(none.out.find("\"status\": \"app_not_running\""), std::string::npos);

  // The port becomes part of the URL, which an error text may quote. With 15030 such a text holds
  // "503", the status of a retry-later answer, and the outcome must still be status 2.
  int port = refused_port_with_503();
  ASSERT_NE(port, 0);
  write_file(root() / "session-api.json", R"({"url":"http://127.0.0.1:)" + std::to_string(port) +
                                              R"(","token":"secret-token","pid":1})");
  // The URL holds the session id too: an id that reads like a time limit changes nothing.
  for (std::string id : {"s", "timeout-x", "Run-TIMEOUT"}) {
    auto stale = client({"--session-send", id, "--prompt", "x"});
    EXPECT_EQ(stale.status.code, 2) << id << ": " << stale.out;
    EXPECT_NE(stale.out.find("\"status\": \"app_not_running\""), std::string::npos) << id;
    EXPECT_NE(stale.out.find("Vorrel App is not running ("), std::string::npos) << id;
    EXPECT_EQ(stale.out.find("secret-token"), std::string::npos) << id;
  }
}

TEST_F(SessionApiClientExe, AnEndpointThatAcceptsButNeverAnswersIsAnAppNotRunning) {
  // A listener left behind by a child of a host that died: the kernel accepts, nobody answers.
  const auto [fd, port] = vorrel::testing::loopback_listener({.backlog = 8});
  ASSERT_GE(fd, 0);
  write_file(root() / "session-api.json", R"({"url":"http://127.0.0.1:)" + std::to_string(port) +
                                              R"(","token":"secret-token","pid":1})");
  // The connection itself succeeds, so the client has to give up waiting by itself to reach status
  // 2. The listener stays open to the end of the test, so the list call below meets the same
  // silence.
  auto stale = client({"--session-send", "s", "--prompt", "x"});
  EXPECT_EQ(stale.status.code, 2) << stale.out;
  EXPECT_NE(stale.out.find("\"status\": \"app_not_running\""), std::string::npos) << stale.out;
  EXPECT_EQ(stale.out.find("secret-token"), std::string::npos);
  // The list falls back to the local index.
  auto list = client({"--sessions"});
  // Unlike a send, a list can be served without the app, so it succeeds and a note on standard
  // error tells of the fallback.
  EXPECT_EQ(list.status.code, 0);
  EXPECT_NE(list.err.find("falling back to local index"), std::string::npos) << list.err;
  ::close(fd);
}

TEST_F(SessionApiClientExe, SendsToTheRunningAppAndMapsItsAnswers) {
  testing::FakeRoad road;
  auto server =
      start_server(road.context(), {.threads = 2, .drain_every = std::chrono::milliseconds(100)});
  ASSERT_TRUE(server) << server.error();
  auto id = store::create_session(std::nullopt, "t", false)->id;

  // The spaces around both values must be gone by the time the road records the send: " hi "
  // arrives as "hi".
  auto sent = client({"--session-send", " " + id + " ", "--prompt", " hi "});
  EXPECT_EQ(sent.status.code, 0) << sent.out << sent.err;
  EXPECT_EQ(sent.out, "{\n  \"ok\": true,\n  \"status\": \"turn_started\",\n  \"sessionId\": \"" +
                          id + "\"\n}\n");
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{id, "hi"}}));

  // With the session busy and its sends refused, the prompt is queued, which still counts as
  // success for the exit status.
  road.send_errors[id] = "Turn still running";
  road.set_busy(id, true);
  auto queued = client({"--session-send", id, "--prompt", "later"});
  EXPECT_EQ(queued.status.code, 0);
  EXPECT_NE(queued.out.find("\"status\": \"queued\""), std::string::npos);

  // Put into the URL unescaped, this id would be cut at the `?` and its `..` could be folded away.
  // Status 1 marks a refusal by the server, as against 2 when there is none.
  auto odd = client({"--session-send", "a/../b?c", "--prompt", "x"});
  EXPECT_EQ(odd.status.code, 1);
  EXPECT_NE(odd.out.find("\"sessionId\": \"a/../b?c\""), std::string::npos)
      << "the id reaches the server whole: " << odd.out;
  EXPECT_NE(odd.out.find("session not found"), std::string::npos);

  auto list = client({"--sessions"});
  EXPECT_EQ(list.status.code, 0);
  // An empty standard error shows that the list came from the server, since the local fallback
  // leaves a note there.
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("\"id\": \"" + id + "\""), std::string::npos);
}

}  // namespace
}  // namespace vorrel::session_api
