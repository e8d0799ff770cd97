// Every connector tells the bridge its last connection result: connected once the platform took
// it, failed (in words, secrets masked) when it could not get there. Without a result the page
// would show the channel "connecting" for ever.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote_im/channels/channel_fixture.hpp"
#include "remote_im/channels/dingtalk.hpp"
#include "remote_im/channels/feishu.hpp"
#include "remote_im/channels/line.hpp"
#include "remote_im/channels/wecom.hpp"
#include "remote_im/channels/weibo.hpp"
#include "remote_im/channels/weixin.hpp"
#include "remote_im/channels/wps_xiezuo.hpp"
#include "remote_im/links.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

// A loopback port bound but never listening: every connection to it is refused. Held for the
// test so that nothing else takes it.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~RefusedPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

struct Kind {
  const char* kind;
  channels::Connector connector;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> hosts;  // VORREL_REMOTE_IM_BASE_<name> pointed at the platform
  Json options = Json::object();
};

std::vector<Kind> socket_kinds() {
  namespace ch = channels;
  return {
      {"dingtalk",
       ch::dingtalk::run_stream,
       {{"client_id", "cid"}, {"client_secret", "cs"}},
       {"DINGTALK"}},
      {"feishu",
       [](ch::ConnectorRun run) { return ch::feishu::run_ws(run); },
       {{"app_id", "cli_a"}, {"app_secret", "sec"}},
       {"FEISHU_OPEN"}},
      {"wecom",
       ch::wecom::run_ws_or_webhook,
       {{"bot_id", "b1"}, {"bot_secret", "s1"}},
       {"WECOM_WS"}},
      {"weixin", ch::weixin::run_long_poll, {{"token", "wx-token"}}, {"ILINK"}},
      {"weibo", ch::weibo::run_ws, {{"token", "wb-token-1"}}, {"WEIBO_WS"}},
      {"wps-xiezuo",
       ch::wps_xiezuo::run_ws,
       {{"app_id", "wa"}, {"app_secret", "ws"}},
       {"WPS", "WPS_SOCKET"}},
  };
}

class LinkResultTest : public ChannelTest {
 protected:
  // The result the connector of `k` reports first, waiting for it with a generous limit.
  std::optional<links::LinkResult> first_result(const Kind& k, const std::string& id) {
    run_connector(k.connector, make_instance(id, k.kind, k.secrets, k.options));
    std::optional<links::LinkResult> got;
    eventually([&] { return (got = links::result(id)).has_value(); }, 30s);
    stop_connector();
    return got;
  }
};

TEST_F(LinkResultTest, EachKindReportsConnectedOnceThePlatformTookIt) {
  for (const auto& k : socket_kinds()) {
    SCOPED_TRACE(k.kind);
    // A fake of the kind alone: a kind's fake may refuse the sockets of another.
    const std::string fake_kind = k.kind == std::string("wps-xiezuo") ? "wps" : k.kind;
    auto& fake = start_fake({fake_kind}, k.hosts, {{"weibo", {{"token", "wb-token-1"}}}});
    standin.set_env("VORREL_REMOTE_IM_BASE_WPS_SOCKET", fake.ws_url());
    const auto got = first_result(k, std::string(k.kind) + "-up");
    if (!got) {
      ADD_FAILURE() << "no result reported";
      continue;
    }
    EXPECT_TRUE(got->connected) << got->error.value_or("");
  }
}

TEST_F(LinkResultTest, EachKindReportsItsFailureWhenThePlatformRefuses) {
  RefusedPort refused;
  for (const auto& k : socket_kinds()) {
    SCOPED_TRACE(k.kind);
    for (const auto& name : k.hosts) {
      const bool socket = name.ends_with("_WS") || name.ends_with("_SOCKET");
      standin.set_env(
          "VORREL_REMOTE_IM_BASE_" + name,
          std::string(socket ? "wss" : "https") + "://127.0.0.1:" + std::to_string(refused.port()));
    }
    const auto got = first_result(k, std::string(k.kind) + "-down");
    if (!got) {
      ADD_FAILURE() << "no result reported";
      continue;
    }
    EXPECT_FALSE(got->connected);
    EXPECT_TRUE(got->error);
    if (!got->error) continue;
    for (const auto& [key, secret] : k.secrets)
      if (key.find("secret") != std::string::npos || key == "token") {
        EXPECT_EQ(got->error->find(secret), std::string::npos) << *got->error;
      }
  }
}

// The webhook kinds are connected once their server listens.
TEST_F(LinkResultTest, WebhookServersReportListeningAsConnected) {
  const Kind line{"line",
                  channels::line::run_webhook_server,
                  {{"channel_secret", "s"}, {"channel_access_token", "tok"}},
                  {}};
  const Kind wecom{"wecom",
                   channels::wecom::run_ws_or_webhook,
                   {{"connect_mode", "webhook"}, {"callback_token", "cb"}},
                   {}};
  for (auto k : {line, wecom}) {
    SCOPED_TRACE(k.kind);
    k.options["port"] = RefusedPort().port();  // free again once the holder closed it
    const auto got = first_result(k, std::string(k.kind) + "-hook");
    if (!got) {
      ADD_FAILURE() << "no result reported";
      continue;
    }
    EXPECT_TRUE(got->connected) << got->error.value_or("");
  }
}

}  // namespace
}  // namespace vorrel::remote_im::testing
