// What the connectors and senders of the poll and webhook platforms say when a setting is
// missing, and the send dispatch's own refusals.
#include "remote_im/bridge_fixture.hpp"
#include "remote_im/channels/builtin.hpp"
#include "remote_im/channels/line.hpp"
#include "remote_im/channels/matrix.hpp"
#include "remote_im/channels/telegram.hpp"
#include "remote_im/channels/weibo.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;

// The connectors are called directly on this thread and nothing fires the shutdown signal, so a
// row passes only if the connector returns by itself, with an error, before it starts to poll or
// listen.
TEST(ChannelSettings, MissingSettingsNameWhatIsMissing) {
  struct Case {
    const char* kind;
    channels::Connector connector;
    std::map<std::string, std::string> secrets;
    Json options;
    std::string error;
  };
  // The telegram row holds a single space as its token, so a blank value counts as missing. Its
  // error carries no channel prefix, unlike the other rows. Where two settings are needed, each is
  // left out in turn with the other present.
  const std::vector<Case> cases = {
      {"telegram",
       channels::telegram::run_long_poll,
       {{"bot_token", " "}},
       Json::object(),
       "missing bot_token"},
      {"matrix",
       channels::matrix::run_sync,
       {{"access_token", "t"}},
       Json::object(),
       "matrix: missing homeserver"},
      {"matrix",
       channels::matrix::run_sync,
       {},
       Json{{"homeserver", "https://h"}},
       "matrix: missing access_token"},
      {"line",
       channels::line::run_webhook_server,
       {{"channel_access_token", "t"}},
       Json::object(),
       "line: missing channel_secret"},
      {"line",
       channels::line::run_webhook_server,
       {{"channel_secret", "s"}},
       Json::object(),
       "line: missing channel_access_token"},
      {"weibo",
       channels::weibo::run_ws,
       {{"app_id", "a"}},
       Json::object(),
       "weibo: missing access_token"},
  };
  for (const auto& c : cases) {
    // The run is built anew for each row because it is moved into the connector.
    channels::ConnectorRun run;
    run.instance.id = std::string(c.kind) + "-1";
    run.instance.channel = c.kind;
    run.instance.secrets = c.secrets;
    run.instance.options = c.options;
    run.channel = c.kind;
    run.inbound = std::make_shared<InboundQueue>();
    run.shutdown = std::make_shared<ShutdownSignal>();
    const auto ended = c.connector(std::move(run));
    ASSERT_FALSE(ended) << c.error;
    EXPECT_EQ(ended.error(), c.error);
  }
}

// The table has to be built between the two clear calls: the first keeps registrations left by
// other tests out of it, the second leaves none behind for later tests. The table goes on working
// after the second clear.
TEST(ChannelSettings, SendersRefuseBeforeAnyRequest) {
  channels::clear_registrations();
  channels::register_builtin_channels();
  outbound::OutboundTable table(channels::registered_senders());
  channels::clear_registrations();
  struct Case {
    const char* kind;
    std::map<std::string, std::string> secrets;
    std::string error;
  };
  // In the telegram row an empty bot_token is not replaced by the filled token. The last matrix
  // row points at port 1 of the loopback host, so a request made before the check would show up as
  // a connection error instead of the expected text.
  const std::vector<Case> cases = {
      {"telegram", {{"token", "t"}, {"bot_token", ""}}, "missing bot_token"},
      {"line", {{"channel_secret", "s"}}, "missing channel_access_token"},
      {"weibo", {}, "missing access_token"},
      {"matrix", {{"access_token", "t"}}, "missing homeserver"},
      {"matrix", {{"homeserver", "https://127.0.0.1:1"}}, "missing access_token"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto id = "i" + std::to_string(n++);
    table.put(id, {c.kind, Json::object(), c.secrets});
    const auto sent = outbound::send_text(table, id, {"chat", "text", {}, {}});
    ASSERT_FALSE(sent) << c.kind;
    EXPECT_EQ(sent.error(), c.error) << c.kind;
  }
  // No entry was put under this id, so the dispatch has no channel to ask and the refusal names
  // the instance id itself.
  const auto unknown = outbound::send_text(table, "ghost", {"chat", "text", {}, {}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no outbound creds for ghost");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
