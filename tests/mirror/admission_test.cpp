// Who stays a mirror client: a stop or a new token ends the sessions admitted before it, a call
// on an old link never runs, the client limit holds under concurrent upgrades, and the server
// and the sessions leave their log records.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <latch>
#include <thread>

#include <netinet/in.h>

#include "core/logging.hpp"
#include "mirror_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::mirror {
namespace {

using namespace testing;  // asio, beast, bhttp, websocket, json
using vorrel::testing::eventually;
using namespace std::chrono_literals;
constexpr auto kDeadline = std::chrono::seconds(20);

class MirrorAdmissionTest : public MirrorFixture {
 protected:
  std::string ws_path() const { return base() + "ws"; }
  bool clients_are(std::uint64_t n) {
    return eventually([&] { return host_->hub()->clients() == n; });
  }
  bool command_seen(const std::string& command) {
    for (const auto& c : calls())
      if (c.command == command) return true;
    return false;
  }
};

TEST_F(MirrorAdmissionTest, AStopOrANewTokenEndsAnOpenClientAtOnce) {
  const std::vector<std::pair<std::string, std::function<void()>>> ends = {
      {"stop", [&] { host_->stop(); }},
      {"new token", [&] { ASSERT_TRUE(host_->rotate_token()); }},
  };
  for (const auto& [what, end] : ends) {
    if (!host_->running()) start();
    WsClient c(port_, ws_path());
    EXPECT_EQ(c.read()["name"], "mirror://hello") << what;
    ASSERT_TRUE(clients_are(1)) << what;
    end();
    EXPECT_TRUE(c.ends_within(kDeadline)) << what;  // without sending anything
    EXPECT_TRUE(clients_are(0)) << what;
    host_->stop();
  }
}

TEST_F(MirrorAdmissionTest, RequestsWaitingWhenTheMirrorStopsNeverRunAfterARestart) {
  host_->set_read_only(false);
  start();
  can("session_get_state", {{"sessionId", "live"}});
  can("session_send", {{"state", "streaming"}});
  can("session_create", {{"sessionId", "new"}});
  {
    std::lock_guard lock(mutex_);
    hold_ = "projects_list";
  }
  WsClient c(port_, ws_path());
  c.read();
  c.send(R"({"type":"req","id":"held","method":"projects.list"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(held_);
  }));
  c.send(R"({"type":"req","id":1,"method":"session.send","params":{"text":"late"}})");
  c.send(R"({"type":"req","id":2,"method":"session.create","params":{}})");
  host_->stop();
  start();  // the same token again (it comes from the settings), a new run
  EXPECT_EQ(host_->status()["token"], token_);
  held_(true, json::array());
  EXPECT_TRUE(c.ends_within(kDeadline));
  EXPECT_FALSE(command_seen("session_send"));
  EXPECT_FALSE(command_seen("session_create"));
  EXPECT_TRUE(clients_are(0));
  EXPECT_EQ(host_->status()["clients"], 0);
}

TEST_F(MirrorAdmissionTest, ConcurrentUpgradesNeverPassTheClientLimit) {
  start();
  host_->set_max_clients(2);
  constexpr int kTries = 16;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> sockets;
  for (int i = 0; i < kTries; ++i) {
    ios.push_back(std::make_unique<asio::io_context>());
    sockets.push_back(std::make_unique<websocket::stream<beast::tcp_stream>>(*ios.back()));
    beast::get_lowest_layer(*sockets.back())
        .connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  }
  std::latch go(kTries);
  std::vector<int> admitted(kTries, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTries; ++i)
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      beast::error_code ec;
      sockets[i]->handshake("127.0.0.1", ws_path(), ec);
      admitted[i] = ec ? 0 : 1;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(admitted.begin(), admitted.end(), 1), 2);
  EXPECT_TRUE(clients_are(2));
  sockets.clear();
  EXPECT_TRUE(clients_are(0));
  EXPECT_EQ(upgrade_status(port_, ws_path()), 0);  // the places are free again
}

// The descriptor of this process's socket that listens on `port`.
int listening_descriptor(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) return fd;
  }
  return -1;
}

TEST_F(MirrorAdmissionTest, TheServerLogsHowItEnded) {
  logging::Capture logs;
  start();
  host_->stop();
  ASSERT_TRUE(eventually([&] { return logs.count("mirror http server stopped") == 1; }));
  auto stopped = logs.find("mirror http server stopped");
  EXPECT_EQ(stopped->level, logging::Level::Info);
  EXPECT_EQ(stopped->target, "vorrel_app_lib::mirror::http");
  EXPECT_FALSE(logs.find("mirror http server exited with error"));

  start();
  // The listening socket stops listening under the server: accepting cannot go on.
  const int fd = listening_descriptor(port_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
  ASSERT_TRUE(eventually([&] { return logs.count("mirror http server exited with error") == 1; }));
  auto failed = logs.find("mirror http server exited with error");
  EXPECT_EQ(failed->level, logging::Level::Error);
  EXPECT_EQ(failed->target, "vorrel_app_lib::mirror::http");
  ASSERT_EQ(failed->fields.size(), 1u);
  EXPECT_EQ(failed->fields[0].name, "error");
  EXPECT_FALSE(failed->fields[0].value.empty());
  EXPECT_EQ(logs.count("mirror http server stopped"), 1u);
}

TEST_F(MirrorAdmissionTest, ABrokenFrameIsLoggedAsAReceiveErrorAndAHangUpIsNot) {
  logging::Capture logs;
  start();
  {
    WsClient polite(port_, ws_path());
    polite.read();
  }  // goes without a word: the end of the stream
  ASSERT_TRUE(eventually([&] { return logs.count("mirror: websocket client disconnected") == 1; }));
  EXPECT_EQ(logs.count("mirror ws recv error"), 0u);

  WsClient rude(port_, ws_path());
  rude.read();
  // A frame with its reserved bits set and no mask: no client may send that.
  const unsigned char frame[] = {0xF1, 0x01, 'x'};
  asio::write(rude.socket(), asio::buffer(frame));
  EXPECT_TRUE(rude.ends_within(kDeadline));  // the host's close answers it
  ASSERT_TRUE(eventually([&] { return logs.count("mirror ws recv error") == 1; }));
  auto rec = logs.find("mirror ws recv error");
  EXPECT_EQ(rec->level, logging::Level::Debug);
  EXPECT_EQ(rec->target, "vorrel_app_lib::mirror::ws");
  ASSERT_EQ(rec->fields.size(), 1u);
  EXPECT_EQ(rec->fields[0].name, "error");
  EXPECT_FALSE(rec->fields[0].value.empty());
  EXPECT_TRUE(clients_are(0));
}

}  // namespace
}  // namespace vorrel::mirror
