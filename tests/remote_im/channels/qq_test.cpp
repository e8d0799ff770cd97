// QQ over OneBot v11: events read by their fields, the socket address with its token, and the
// sender that answers a chat the way the connector saw it.
#include "remote_im/channels/qq.hpp"

#include "remote_im/channels/gateway_fixture.hpp"

namespace vorrel::remote_im::channels::qq {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
using remote_im::testing::GatewayTest;

TEST(OneBotEvents, ReadByTheirFields) {
  struct Case {
    const char* name;
    Json event;
    std::optional<std::vector<std::string>> expect;  // chat id, type, sender, message id, text
    bool mentioned;
  };
  // Numeric ids become text. The CQ:at code counts as a mention whomever it names, here 5. A
  // group_id of true still makes the chat a group, but gives no usable id, so the chat id falls
  // back to the user's, "1". Without raw_message the message string is used with its blanks kept,
  // and a string message_id keeps its JSON quotes. A message that is a list of segments yields
  // nothing.
  const std::vector<Case> cases = {
      {"group at another member",
       {{"raw_message", "[CQ:at,qq=5] hi"}, {"user_id", 42}, {"group_id", 7}, {"message_id", 9}},
       std::vector<std::string>{"7", "group", "42", "9", "[CQ:at,qq=5] hi"},
       true},
      {"group without at",
       {{"raw_message", "hi"}, {"user_id", "u"}, {"group_id", "g"}},
       std::vector<std::string>{"g", "group", "u", "", "hi"},
       false},
      {"group id of another type",
       {{"raw_message", "hi"}, {"user_id", 1}, {"group_id", true}},
       std::vector<std::string>{"1", "group", "1", "", "hi"},
       false},
      {"private",
       {{"message", " hey "}, {"user_id", 42}, {"message_id", "x"}},
       std::vector<std::string>{"42", "p2p", "42", "\"x\"", " hey "},
       true},
      {"segments only",
       {{"raw_message", ""}, {"message", Json::array({{{"type", "text"}}})}},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_onebot_event(GatewayTest::instance("o1", "qq", {}), c.event);
    // Whether there is a message is compared first, since the fields below can't be read from an
    // empty result.
    ASSERT_EQ(message.has_value(), c.expect.has_value());
    if (!message) continue;
    EXPECT_EQ((std::vector<std::string>{message->chat_id, message->chat_type, message->sender_id,
                                        message->message_id, message->text}),
              *c.expect);
    EXPECT_EQ(message->mentioned, c.mentioned);
  }
}

TEST(OneBotEvents, TheTokenJoinsTheAddressQuery) {
  // An empty token leaves the address as it is. Otherwise the joining sign depends on the address:
  // "?" when it has no query yet, "&" when it has one.
  EXPECT_EQ(connection_address("ws://h:1/x", ""), "ws://h:1/x");
  EXPECT_EQ(connection_address("ws://h:1/x", "t"), "ws://h:1/x?access_token=t");
  EXPECT_EQ(connection_address("ws://h:1/x?a=1", "t"), "ws://h:1/x?a=1&access_token=t");
}

class OneBot : public GatewayTest {};

TEST_F(OneBot, AnUnseenChatTriesBothActionsUnderTheSocketsHttpAddress) {
  // The group action is refused and the private one works, so the send as a whole succeeds only by
  // going on to the second action.
  auto& f = fake({"qq"}, {{"qq", {{"refuse", {"send_group_msg"}}}}});
  // No http_url is set, so the sender has to derive one from the socket address: the scheme
  // changes to HTTP, the path /x stays, and the slash at its end must not be doubled before the
  // action name.
  const auto ws = "wss://127.0.0.1:" + std::to_string(f.port()) + "/x/";
  const OutboundInstance qq{
      "qq", Json::object(), {{"ws_url", ws}, {"token", ""}, {"_instance_id", "o1"}}};
  ASSERT_TRUE(send_text(qq, {"12345", "hi", {}, {}}));
  auto group = f.requests("/x/send_group_msg", 1, 5s);
  auto direct = f.requests("/x/send_private_msg", 1, 5s);
  ASSERT_EQ(group.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  // The kind of chat is unknown, so both actions carry the id under both names. The text "12345"
  // goes out as a number.
  const Json both = {{"group_id", 12345}, {"user_id", 12345}, {"message", "hi"}};
  EXPECT_EQ(Json::parse(group[0]["body"].get<std::string>()), both);
  EXPECT_EQ(Json::parse(direct[0]["body"].get<std::string>()), both);
  EXPECT_FALSE(group[0]["headers"].contains("authorization")) << "an empty token sends none";

  // Two answers of 404, one for each action, leave the send without a success, and the failure is
  // returned.
  f.respond({{"pathRegex", "/x/send_(group|private)_msg"}, {"times", 2}, {"status", 404}});
  EXPECT_EQ(send_text(qq, {"abc", "hi", {}, {}}),
            std::unexpected(std::string("qq send: 404 Not Found")));
  auto nulls = f.requests("/x/send_private_msg", 2, 5s);
  ASSERT_EQ(nulls.size(), 2u);
  // "abc" is no number, so the id goes out as null and not as a string.
  EXPECT_EQ(Json::parse(nulls[1]["body"].get<std::string>())["user_id"], nullptr);
  // With neither http_url nor ws_url there is no address to derive, and the send ends with a
  // setting error.
  EXPECT_EQ(send_text({"qq", Json::object(), {{"token", "t"}}}, {"1", "hi", {}, {}}),
            std::unexpected(std::string("qq: missing http_url for send")));
}

// A OneBot implementation answers a failed action with HTTP 200 and "status" "failed": the message
// did not go out, so the next action is tried, and a send that none took is a failure.
TEST_F(OneBot, AnActionThatFailedInItsAnswerIsNoSuccess) {
  auto& f = fake({"qq"}, {{"qq", {{"fail", {"send_group_msg"}}}}});
  const OutboundInstance qq{
      "qq", Json::object(), {{"http_url", f.base_url() + "/api"}, {"_instance_id", "o3"}}};
  // The group action answers "failed" inside a 200 and the private one succeeds, so the whole send
  // is a success.
  ASSERT_TRUE(send_text(qq, {"777", "hi", {}, {}}));
  EXPECT_EQ(f.requests("/api/send_private_msg", 1, 5s).size(), 1u)
      << "the private message goes out after the refused group one";

  // The group action keeps failing through the fake's configuration and this answer makes the
  // private one fail once. No action is left, and the retcode and msg of the private answer form
  // the error.
  f.respond({{"path", "/api/send_private_msg"},
             {"times", 1},
             {"json", {{"status", "failed"}, {"retcode", 102}, {"msg", "FAILED"}}}});
  EXPECT_EQ(send_text(qq, {"778", "hi", {}, {}}),
            std::unexpected(std::string("qq send: retcode 102: FAILED")));
  // The status decides here and not the retcode: "async" with retcode 1 still counts as accepted.
  f.respond({{"path", "/api/send_private_msg"},
             {"times", 1},
             {"json", {{"status", "async"}, {"retcode", 1}, {"data", nullptr}}}});
  EXPECT_TRUE(send_text(qq, {"779", "hi", {}, {}})) << "a queued message is on its way";
  f.respond({{"path", "/api/send_private_msg"}, {"times", 1}, {"body", "ok"}});
  EXPECT_TRUE(send_text(qq, {"780", "hi", {}, {}})) << "an answer that is no JSON stays success";
}

TEST_F(OneBot, ChatsSeenByTheConnectorGetTheirOwnAction) {
  auto& f = fake({"qq"});
  const auto ws = f.ws_url() + "/onebot";
  start(GatewayTest::instance("o2", "qq", {{"ws_url", ws}, {"token", "sek"}}), run_onebot_ws);
  auto opened = f.sockets(1, 10s);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["target"], "/onebot?access_token=sek");
  // The notice is pushed between two messages. Were it let through, it would arrive second, as
  // chat "1", and the check for chat "43" would fail.
  f.event(
      {{"kind", "qq"},
       {"event",
        {{"post_type", "message"}, {"raw_message", "hi"}, {"user_id", 42}, {"group_id", -100}}}});
  f.event({{"kind", "qq"},
           {"event", {{"post_type", "notice"}, {"raw_message", "no"}, {"user_id", 1}}}});
  f.event(
      {{"kind", "qq"}, {"event", {{"post_type", "message"}, {"message", "yo"}, {"user_id", 43}}}});
  // Taking the messages off the queue also makes sure that the connector has seen both chats
  // before anything is sent to them.
  auto group = next_message(10s);
  auto direct = next_message(10s);
  ASSERT_TRUE(group && direct);
  EXPECT_EQ(group->chat_id, "-100");
  EXPECT_EQ(direct->chat_id, "43");

  // The sender gets the same instance id as the connector, o2, which is how the chats seen there
  // can be matched here. An explicit http_url is used in place of the socket's address, and its
  // slashes at the end are trimmed.
  const OutboundInstance qq{
      "qq",
      Json::object(),
      {{"http_url", f.base_url() + "/api//"}, {"token", "sek"}, {"_instance_id", "o2"}}};
  ASSERT_TRUE(send_text(qq, {"-100", "to group", {}, {}}));
  ASSERT_TRUE(send_text(qq, {"43", "to user", {}, {}}));
  auto to_group = f.requests("/api/send_group_msg", 1, 5s);
  auto to_user = f.requests("/api/send_private_msg", 1, 5s);
  ASSERT_EQ(to_group.size(), 1u);
  ASSERT_EQ(to_user.size(), 1u);
  // For a known chat the body has one id instead of both. The negative id makes the whole way
  // round: number in the event, text as chat id, number again here.
  EXPECT_EQ(Json::parse(to_group[0]["body"].get<std::string>()),
            Json({{"group_id", -100}, {"message", "to group"}}));
  EXPECT_EQ(Json::parse(to_user[0]["body"].get<std::string>()),
            Json({{"user_id", 43}, {"message", "to user"}}));
  EXPECT_EQ(to_group[0]["headers"]["authorization"], "Bearer sek");
  EXPECT_TRUE(stop().has_value());
}

TEST_F(OneBot, PlainSocketsWorkAndAnOversizedMessageBringsAReconnect) {
  logging::Capture logs;
  // The fake is built directly with its own options here, and the next check confirms that these
  // give an unencrypted socket.
  fake_.emplace(remote_im::testing::ImFake::Options{{"qq"}, false, Json::object()});
  auto& f = *fake_;
  ASSERT_TRUE(f.ws_url().starts_with("ws://"));
  // The address is given as "url" this time, a second name that the connector accepts beside
  // ws_url.
  start(GatewayTest::instance("o4", "qq", {{"url", f.ws_url() + "/onebot"}}), run_onebot_ws);
  ASSERT_EQ(f.sockets(1, 10s).size(), 1u);
  // The test relies on 9 MiB being more than the connector takes in one message, so that the read
  // fails and the connection is given up.
  f.push({{"bigText", 9 * 1024 * 1024}});
  // The two counts belong together: one socket is open now, but two were opened in all, so the
  // connector dropped the first and dialled again.
  EXPECT_EQ(f.sockets(2, 15s).size(), 1u) << "the first socket is gone";
  EXPECT_EQ(f.records("ws-open", 2, 15s).size(), 2u);
  bool logged = false;
  // Other records may be logged around the reconnect, so one error with the connector's prefix is
  // enough.
  for (const auto& record : logs.records())
    logged =
        logged || (record.message.starts_with("qq: ") && record.level == logging::Level::Error);
  EXPECT_TRUE(logged) << "the read error is logged";
  EXPECT_TRUE(stop().has_value());
}

TEST_F(OneBot, WithoutAnAddressTheConnectorEnds) {
  // An address of blanks counts as missing. The connector ends by itself with an error, since
  // trying again could not change a setting.
  start(GatewayTest::instance("o3", "qq", {{"ws_url", " "}}), run_onebot_ws);
  auto result = ended(5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::unexpected(std::string("qq: missing ws_url")));
}

}  // namespace
}  // namespace vorrel::remote_im::channels::qq
