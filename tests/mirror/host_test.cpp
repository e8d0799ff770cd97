// The mirror host's settings from the environment, its status record, the settings commands'
// clamps and token rotation, and a rebind when the old port is still held.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/logging.hpp"
#include "mirror/host.hpp"
#include "mirror_fixture.hpp"
#include "support/loopback_listener.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mirror {
namespace {

using testing::MirrorFixture;
using namespace testing;  // asio, bhttp, json

TEST(MirrorSettings, EnvironmentValuesFallBackAsDocumented) {
  struct Case {
    const char* name;
    const char* value;
    std::function<void(const MirrorSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"VORREL_MIRROR_MAX_CLIENTS", "0", [](auto& s) { EXPECT_EQ(s.max_clients, 1u); }},
      {"VORREL_MIRROR_MAX_CLIENTS", "17", [](auto& s) { EXPECT_EQ(s.max_clients, 16u); }},
      {"VORREL_MIRROR_MAX_CLIENTS", "+5", [](auto& s) { EXPECT_EQ(s.max_clients, 5u); }},
      {"VORREL_MIRROR_MAX_CLIENTS", "-1", [](auto& s) { EXPECT_EQ(s.max_clients, 4u); }},
      {"VORREL_MIRROR_MAX_CLIENTS", "99999999999", [](auto& s) { EXPECT_EQ(s.max_clients, 4u); }},
      {"VORREL_MIRROR_MAX_CLIENTS", " 8 ", [](auto& s) { EXPECT_EQ(s.max_clients, 8u); }},
      {"VORREL_MIRROR_PORT", "0", [](auto& s) { EXPECT_FALSE(s.port); }},
      {"VORREL_MIRROR_PORT", "70000", [](auto& s) { EXPECT_FALSE(s.port); }},
      {"VORREL_MIRROR_PORT", "80a", [](auto& s) { EXPECT_FALSE(s.port); }},
      {"VORREL_MIRROR_PORT", " +8080 ", [](auto& s) { EXPECT_EQ(s.port, 8080); }},
      {"VORREL_MIRROR_HEADLESS", " TRUE ", [](auto& s) { EXPECT_TRUE(s.headless); }},
      {"VORREL_MIRROR_HEADLESS", "On", [](auto& s) { EXPECT_TRUE(s.headless); }},
      {"VORREL_MIRROR_HEADLESS", "y", [](auto& s) { EXPECT_FALSE(s.headless); }},
      {"VORREL_MIRROR_HEADLESS", "enabled", [](auto& s) { EXPECT_FALSE(s.headless); }},
      {"VORREL_MIRROR_TOKEN", "   ", [](auto& s) { EXPECT_FALSE(s.token); }},
  };
  for (const auto& c : cases) {
    vorrel::testing::ScopedEnv env;
    env.set(c.name, c.value);
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    c.check(settings_from_env());
  }
}

TEST(MirrorStatus, ANeverStartedHostReportsStoppedWithEveryKeyPresent) {
  vorrel::testing::ScopedEnv env;
  for (const char* n :
       {"VORREL_MIRROR_TOKEN", "VORREL_MIRROR_MAX_CLIENTS", "VORREL_MIRROR_ALLOW_LAN"})
    env.unset(n);
  auto status = MirrorHost::from_env()->status();
  EXPECT_EQ(status.dump(),
            R"({"running":false,"publicUrl":null,"localPort":null,"token":null,"tokenTail":null,)"
            R"("clients":0,"maxClients":4,"phase":"stopped","error":null,"readOnly":true,)"
            R"("allowLan":false,"lanUrl":null})");
}

TEST(MirrorUrls, LocalUrlUsesOnlyAUsableLanAddress) {
  EXPECT_EQ(local_url(true, 9000, "tok", Ipv4{192, 168, 1, 7}), "http://192.168.1.7:9000/t/tok/");
  EXPECT_EQ(local_url(false, 9000, "tok", Ipv4{192, 168, 1, 7}), "http://127.0.0.1:9000/t/tok/");
  for (Ipv4 bad : {Ipv4{0, 0, 0, 0}, Ipv4{255, 255, 255, 255}, Ipv4{224, 0, 0, 1},
                   Ipv4{169, 254, 3, 4}, Ipv4{127, 0, 1, 1}})
    EXPECT_EQ(local_url(true, 1, "t", bad), "http://127.0.0.1:1/t/t/");
  EXPECT_EQ(token_tail(std::string(43, 'a') + "XYZ123"), "XYZ123");
  EXPECT_EQ(token_tail("abcd"), "abcd");
  EXPECT_EQ(token_tail("ab\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x"),
            "b\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x");
}

TEST(MirrorToken, OnlyAWellFormedEnvironmentTokenIsUsed) {
  EXPECT_TRUE(token_acceptable(std::string(32, 'a')));
  EXPECT_TRUE(token_acceptable("Az09-_" + std::string(26, 'x')));
  EXPECT_FALSE(token_acceptable(std::string(31, 'a')));
  EXPECT_FALSE(token_acceptable(std::string(257, 'a')));
  EXPECT_FALSE(token_acceptable(std::string(31, 'a') + "<"));
  EXPECT_FALSE(token_acceptable(std::string(31, 'a') + "/"));
}

class MirrorHostTest : public MirrorFixture {};

// A port free on all interfaces and below the kernel's ephemeral range, so that no connection
// another test opens while the mirror rebinds can take it as its own local port.
std::uint16_t free_port_outside_ephemeral_range() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  const int top = std::max(low - 1, 2048), bottom = std::max(top - 12000, 1025);
  std::mt19937 pick(std::random_device{}());
  asio::io_context io;
  for (int tries = 0; tries < 200; ++tries) {
    auto port = static_cast<std::uint16_t>(std::uniform_int_distribution(bottom, top)(pick));
    asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(asio::ip::tcp::v4(), ec);
    if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) probe.bind({asio::ip::address_v4::any(), port}, ec);
    if (!ec) return port;
  }
  ADD_FAILURE() << "no free port below the ephemeral range";
  return 0;
}

TEST_F(MirrorHostTest, ARefusedEnvironmentTokenFailsTheStartAndBindsNothing) {
  MirrorSettings s;
  s.no_tunnel = true;
  s.token = "short";
  host_->replace_settings(s);
  auto started = host_->start(runtime_.io());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kTokenRefused);
  EXPECT_FALSE(host_->running());
}

TEST_F(MirrorHostTest, ALocalStartReportsItsUrlAndEachStartWithoutATokenMakesANewOne) {
  MirrorSettings s;
  s.no_tunnel = true;
  host_->replace_settings(s);
  start();
  auto status = host_->status();
  EXPECT_EQ(status["phase"], "local");
  EXPECT_EQ(status["publicUrl"],
            "http://127.0.0.1:" + std::to_string(port_) + "/t/" + token_ + "/");
  EXPECT_EQ(token_.size(), 43u);
  EXPECT_EQ(host_->start(runtime_.io())->at("token"), token_);  // a second start changes nothing
  host_->stop();
  start();
  EXPECT_NE(host_->status()["token"], status["token"]);
}

TEST_F(MirrorHostTest, TwoStartsTogetherEndWithOneServer) {
  MirrorSettings s;
  s.no_tunnel = true;
  host_->replace_settings(s);
  std::expected<nlohmann::ordered_json, std::string> a, b;
  std::thread one([&] { a = host_->start(runtime_.io()); });
  std::thread two([&] { b = host_->start(runtime_.io()); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  auto now = host_->status();
  EXPECT_EQ(now["phase"], "local");
  // Whichever start lost answered the record the other made.
  EXPECT_EQ((*a)["token"], now["token"]);
  EXPECT_EQ((*b)["token"], now["token"]);
}

TEST_F(MirrorHostTest, SettersClampAndRotationNeedsARunningMirror) {
  for (auto [in, out] : std::vector<std::pair<std::uint64_t, int>>{
           {0, 1}, {16, 16}, {17, 16}, {4294967295ULL, 16}, {3, 3}})
    EXPECT_EQ(host_->set_max_clients(in)["maxClients"], out) << in;
  auto rotated = host_->rotate_token();
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "mirror is not running");

  logging::Capture logs;
  host_->set_read_only(true);  // already on: nothing logged
  EXPECT_EQ(logs.count("mirror: phone write access toggled"), 0u);
  start();
  EXPECT_EQ(host_->set_read_only(false)["readOnly"], false);
  EXPECT_EQ(logs.count("mirror: phone write access toggled"), 1u);

  const auto old = token_;
  auto after = host_->rotate_token();
  ASSERT_TRUE(after);
  EXPECT_NE((*after)["token"], old);
  EXPECT_EQ((*after)["publicUrl"], "http://127.0.0.1:" + std::to_string(port_) + "/t/" +
                                       (*after)["token"].get<std::string>() + "/");
  EXPECT_EQ(get("/t/" + old + "/api/health").status, 401);
}

TEST_F(MirrorHostTest, SwitchingToTheLanRebindsOnAllInterfacesAndBack) {
  MirrorSettings s;
  s.no_tunnel = true;
  s.token = std::string(40, 'k');
  s.port = free_port_outside_ephemeral_range();
  host_->replace_settings(s);
  start();
  ASSERT_EQ(port_, s.port);
  auto lan = host_->set_allow_lan(runtime_.io(), true);
  ASSERT_TRUE(lan) << lan.error();
  EXPECT_EQ((*lan)["allowLan"], true);
  EXPECT_EQ((*lan)["localPort"], port_);  // the old server let go of it
  if ((*lan)["lanUrl"].is_string()) {
    EXPECT_EQ((*lan)["lanUrl"].get<std::string>().find("127.0.0.1"), std::string::npos);
  }
  EXPECT_EQ(get(base() + "api/health").status, 200);
  auto back = host_->set_allow_lan(runtime_.io(), false);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["lanUrl"], nullptr);
  EXPECT_EQ((*back)["publicUrl"],
            "http://127.0.0.1:" + std::to_string(port_) + "/t/" + token_ + "/");
}

TEST_F(MirrorHostTest, AHeldPortFailsTheStartAndARebindFallsBackToAFreeOne) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::v4(),
                                vorrel::testing::loopback_listener({.backlog = SOMAXCONN}).fd);
  const auto held = taken.local_endpoint().port();
  MirrorSettings s;
  s.no_tunnel = true;
  s.port = held;
  host_->replace_settings(s);
  auto refused = host_->start(runtime_.io());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("mirror bind 127.0.0.1:" + std::to_string(held) + ": "))
      << refused.error();
  EXPECT_EQ(host_->status()["phase"], "stopped");

  // Another address of the loopback net holds the mirror's port, so all interfaces cannot. The
  // port lies below the ephemeral range, so that no connection of another test takes it on
  // 127.0.0.2 first; should one be there anyway, the mirror starts again on another port.
  asio::ip::tcp::acceptor other(io);
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 20) << "no port free on 127.0.0.1 and 127.0.0.2 at once";
    if (host_->running()) host_->stop();
    s.port = free_port_outside_ephemeral_range();
    host_->replace_settings(s);
    start();
    const auto made = vorrel::testing::loopback_listener(
        {.backlog = SOMAXCONN, .address = "127.0.0.2", .port = port_});
    if (made.fd >= 0) {
      other.assign(asio::ip::tcp::v4(), made.fd);
      break;
    }
  }
  logging::Capture logs;
  auto lan = host_->set_allow_lan(runtime_.io(), true);
  ASSERT_TRUE(lan) << lan.error();
  EXPECT_NE((*lan)["localPort"], port_);
  auto warned = logs.find("mirror rebind fell back to an ephemeral port");
  ASSERT_TRUE(warned);
  port_ = (*lan)["localPort"].get<std::uint16_t>();
  EXPECT_EQ(get(base() + "api/health").status, 200);
}

}  // namespace
}  // namespace vorrel::mirror
