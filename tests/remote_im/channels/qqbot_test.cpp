// The QQ bot platform: message events by their chat, the identify with the app token, and the
// proactive sender's fall-back from the user to the group address.
#include "remote_im/channels/qqbot.hpp"

#include "remote_im/channels/gateway_fixture.hpp"

namespace vorrel::remote_im::channels::qqbot {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
using remote_im::testing::GatewayTest;

TEST(QqBotEvents, ChatIdAndTypeFollowTheIdsPresent) {
  struct Case {
    const char* name;
    Json d;
    std::optional<std::pair<std::string, std::string>> chat;  // id, type
  };
  const Json author = {{"id", "A1"}};
  // A channel_id gives the chat its id but leaves the type "p2p". A string group_id makes it a
  // group under that id. A numeric one, 7, still makes the type "group", but the chat id falls
  // back to the author's, "A1". With neither, the author is the chat. Content that is missing or
  // not a string yields no message.
  const std::vector<Case> cases = {
      {"guild",
       {{"content", "hi"}, {"channel_id", "CH"}, {"author", author}},
       std::pair<std::string, std::string>{"CH", "p2p"}},
      {"group",
       {{"content", "hi"}, {"group_id", "G"}, {"author", author}},
       std::pair<std::string, std::string>{"G", "group"}},
      {"numeric group",
       {{"content", "hi"}, {"group_id", 7}, {"author", author}},
       std::pair<std::string, std::string>{"A1", "group"}},
      {"c2c",
       {{"content", "hi"}, {"author", author}},
       std::pair<std::string, std::string>{"A1", "p2p"}},
      {"no content", {{"author", author}}, std::nullopt},
      {"numeric content", {{"content", 5}, {"author", author}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_message_event(GatewayTest::instance("q1", "qqbot", {}), c.d);
    // Presence is compared before the fields are read, because two of the cases expect no message.
    ASSERT_EQ(message.has_value(), c.chat.has_value());
    if (!message) continue;
    EXPECT_EQ(message->chat_id, c.chat->first);
    EXPECT_EQ(message->chat_type, c.chat->second);
    // None of the texts names the bot, and each parsed message still counts as addressed to it.
    EXPECT_TRUE(message->mentioned);
  }
}

class QqBotGateway : public GatewayTest {};

TEST_F(QqBotGateway, IdentifiesWithTheAppTokenAndDeliversMessages) {
  // The fake hands out its own token here, so the checks below can tell that the connector uses
  // the fetched value and not one of its settings.
  auto& f = fake({"qqbot"}, {{"qqbot", {{"token", "tok-9"}}}});
  start(GatewayTest::instance("q1", "qqbot", {{"app_id", "1001"}, {"app_secret", "sec"}}),
        run_gateway);
  // Waiting for the identify shows that the steps before it worked: the token was fetched, the
  // gateway address was asked for and the socket was opened.
  auto identify = f.records("ws-in", 1, 10s, R"(\"op\":2)");
  ASSERT_EQ(identify.size(), 1u);
  auto payload = Json::parse(identify[0]["text"].get<std::string>());
  EXPECT_EQ(payload["d"]["token"], "QQBot tok-9");
  EXPECT_EQ(payload["d"]["intents"], 1174405120);
  // Shard 0 of 1: this one connection takes all the events.
  EXPECT_EQ(payload["d"]["shard"], Json::array({0, 1}));
  auto token = f.requests("/app/getAppAccessToken", 1, 5s);
  ASSERT_EQ(token.size(), 1u);
  // The app id and secret go into the body of the token request, while the later calls carry the
  // token made from them.
  EXPECT_EQ(Json::parse(token[0]["body"].get<std::string>()),
            Json({{"appId", "1001"}, {"clientSecret", "sec"}}));
  EXPECT_EQ(f.requests("/gateway", 1, 5s)[0]["headers"]["authorization"], "QQBot tok-9");
  // A first heartbeat must come within the wait; a gateway closes a connection that sends none.
  EXPECT_FALSE(f.records("ws-in", 1, 5s, R"(\"op\":1)").empty()) << "a heartbeat";

  // The event is sent after the identify, as a real gateway does. The blank before the text has to
  // reach the message unchanged, so trimming is left to whoever reads it later.
  f.event(
      {{"kind", "qqbot"},
       {"t", "GROUP_AT_MESSAGE_CREATE"},
       {"d", {{"id", "m1"}, {"content", " hi"}, {"group_id", "G1"}, {"author", {{"id", "A"}}}}}});
  auto message = next_message(10s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->chat_id, "G1");
  EXPECT_EQ(message->text, " hi");
  EXPECT_TRUE(stop().has_value());
}

TEST_F(QqBotGateway, MissingSettingsEndTheConnector) {
  // Each round leaves out one of the two settings. The connector ends by itself both times, so the
  // next round can start without a stop in between.
  for (auto [secrets, error] : {std::pair<std::map<std::string, std::string>, std::string>{
                                    {{"app_secret", "s"}}, "qqbot: missing app_id"},
                                {{{"app_id", "1"}}, "qqbot: missing app_secret"}}) {
    start(GatewayTest::instance("q2", "qqbot", secrets), run_gateway);
    auto result = ended(5s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::unexpected(error));
  }
}

TEST_F(QqBotGateway, SendFallsBackToTheGroupAddress) {
  auto& f = fake({"qqbot"});
  const OutboundInstance bot{"qqbot", Json::object(), {{"app_id", "1"}, {"app_secret", "s"}}};
  // Only the first request to a user address is refused. The sender can't tell from the id whether
  // "G1" is a user or a group, so it tries the user address and then the group address with the
  // same id.
  f.respond({{"pathPrefix", "/v2/users/"}, {"times", 1}, {"status", 400}});
  ASSERT_TRUE(send_text(bot, {"G1", "hi", {}, {}}));
  auto group = f.requests("/v2/groups/G1/messages", 1, 5s);
  ASSERT_EQ(group.size(), 1u);
  // This send answers no message, so the body has neither msg_id nor msg_seq. The whole body is
  // compared, and an extra field would fail the test.
  EXPECT_EQ(Json::parse(group[0]["body"].get<std::string>()),
            Json({{"content", "hi"}, {"msg_type", 0}}));
  EXPECT_EQ(group[0]["headers"]["authorization"], "QQBot qq-access");

  // The shorter prefix covers the user and the group address, and two answers use up both
  // attempts. The caller then gets an error with the status.
  f.respond({{"pathPrefix", "/v2/"}, {"times", 2}, {"status", 404}});
  EXPECT_EQ(send_text(bot, {"X", "hi", {}, {}}),
            std::unexpected(std::string("qqbot send: 404 Not Found")));
  // The sender's text for a missing secret has no "qqbot: " in front, unlike the connector's own
  // error for the same setting.
  EXPECT_EQ(send_text({"qqbot", Json::object(), {{"app_id", "1"}}}, {"X", "hi", {}, {}}),
            std::unexpected(std::string("missing app_secret")));
}

// Replies name the user's message, which makes them passive replies the platform takes where it
// limits unprompted messages; each reply to it (the "Working…" note, the answer) has its own
// sequence number, or the platform drops the later ones as duplicates.
TEST_F(QqBotGateway, RepliesNameTheMessageWithASequenceOfTheirOwn) {
  auto& f = fake({"qqbot"});
  const OutboundInstance bot{"qqbot", Json::object(), {{"app_id", "1"}, {"app_secret", "s"}}};
  // Ids of this run only: the sequence numbers are counted for the process's lifetime.
  const auto stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // Two messages from the same user, so that the test can tell a count kept for each message from
  // one kept for the chat.
  const std::string asked = "MSG-7-" + stamp, other = "MSG-8-" + stamp;
  // The third field of the outbound message is the id being answered. Both texts name the same one
  // and must therefore get the numbers 1 and 2.
  for (const char* text : {"Working…", "the answer"})
    ASSERT_TRUE(send_text(bot, {"U7", text, asked, {}})) << text;
  ASSERT_TRUE(send_text(bot, {"U7", "to another", other, {}}));
  // All three went to the user address, so none needed the fall-back, and they are listed in the
  // order they were sent.
  auto posted = f.requests("/v2/users/U7/messages", 3, 5s);
  ASSERT_EQ(posted.size(), 3u);
  const auto body = [&](std::size_t i) {
    return Json::parse(posted[i]["body"].get<std::string>());
  };
  EXPECT_EQ(body(0),
            Json({{"content", "Working…"}, {"msg_type", 0}, {"msg_id", asked}, {"msg_seq", 1}}));
  EXPECT_EQ(body(1)["msg_id"], asked);
  EXPECT_EQ(body(1)["msg_seq"], 2);
  // The count starts again at 1 for the other message, although the same chat has already had two
  // replies.
  EXPECT_EQ(body(2)["msg_id"], other);
  EXPECT_EQ(body(2)["msg_seq"], 1);
}

}  // namespace
}  // namespace vorrel::remote_im::channels::qqbot
