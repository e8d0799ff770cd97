// The Discord gateway's message reading and payloads.
#include "remote_im/channels/discord.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "remote_im/channels/gateway_fixture.hpp"
#include "remote_im/engine.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::channels::discord {
namespace {

using core::json::Json;

ChannelInstance instance() {
  ChannelInstance i;
  i.id = "d1";
  i.channel = "discord";
  return i;
}

TEST(DiscordMessages, ReadByTheMentionAndAuthorRules) {
  struct Case {
    const char* name;
    Json d;
    std::optional<std::string> chat_type;  // nothing: no record
    bool mentioned;
  };
  const Json person = {{"id", "U1"}};
  const std::vector<Case> cases = {
      {"guild, mentions the bot",
       {{"id", "M1"},
        {"channel_id", "C1"},
        {"guild_id", "G1"},
        {"author", person},
        {"content", "<@B> hi"},
        {"mentions", Json::array({{{"id", "B"}}})}},
       "group",
       true},
      {"guild, mentions someone else",
       {{"channel_id", "C1"},
        {"guild_id", "G1"},
        {"author", person},
        {"content", "hi"},
        {"mentions", Json::array({{{"id", "X"}}})}},
       "group",
       true},
      {"guild, no mention",
       {{"channel_id", "C1"},
        {"guild_id", "G1"},
        {"author", person},
        {"content", "hi"},
        {"mentions", Json::array()}},
       "group",
       false},
      {"direct", {{"channel_id", "C2"}, {"author", person}, {"content", "hi"}}, "p2p", true},
      {"numeric guild id is direct",
       {{"channel_id", "C2"}, {"guild_id", 5}, {"author", person}, {"content", "x"}},
       "p2p",
       true},
      {"a bot", {{"author", {{"id", "B"}, {"bot", true}}}, {"content", "hi"}}, std::nullopt, false},
      {"bot false", {{"author", {{"id", "U"}, {"bot", false}}}, {"content", "hi"}}, "p2p", true},
      {"empty content", {{"author", person}, {"content", ""}}, std::nullopt, false},
      {"no content", {{"author", person}}, std::nullopt, false},
      {"not an object", Json::array(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_message_create(instance(), c.d);
    ASSERT_EQ(message.has_value(), c.chat_type.has_value());
    if (!message) continue;
    EXPECT_EQ(message->chat_type, *c.chat_type);
    EXPECT_EQ(message->mentioned, c.mentioned);
    EXPECT_EQ(message->channel, "discord");
    EXPECT_EQ(message->instance_id, "d1");
    EXPECT_EQ(message->text, c.d["content"].get<std::string>());
  }
  auto full = parse_message_create(instance(), cases[0].d);
  EXPECT_EQ(full->message_id, "M1");
  EXPECT_EQ(full->chat_id, "C1");
  EXPECT_EQ(full->sender_id, "U1");
  EXPECT_FALSE(full->thread_id);
}

TEST(DiscordMessages, PayloadsCarryTokenIntentsAndSequence) {
  auto identify = Json::parse(identify_payload("tok"));
  EXPECT_EQ(identify["op"], 2);
  EXPECT_EQ(identify["d"]["token"], "tok");
  EXPECT_EQ(identify["d"]["intents"], 33280);
  EXPECT_EQ(identify["d"]["properties"]["browser"], "vorrel-app");
  EXPECT_EQ(heartbeat_payload(std::nullopt), R"({"d":null,"op":1})");
  EXPECT_EQ(heartbeat_payload(42), R"({"d":42,"op":1})");
}

using namespace std::chrono_literals;
using remote_im::testing::GatewayTest;

std::size_t heartbeats(const remote_im::testing::ImFake& fake) {
  return fake.records("ws-in", 0, {}, R"(\"op\":1)").size();
}

class DiscordGateway : public GatewayTest {};

TEST_F(DiscordGateway, HelloIdentifyHeartbeatsOnTheClockAndReconnectAfterInvalidSession) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  logging::Capture logs;
  auto& f = fake({"discord"}, {{"discord", {{"heartbeat_interval", 45000}}}});
  start(GatewayTest::instance("d1", "discord", {{"bot_token", " dtok "}}), run_gateway);

  auto sent = f.records("ws-in", 2, 10s);
  ASSERT_EQ(sent.size(), 2u);
  auto identify = Json::parse(sent[0]["text"].get<std::string>());
  EXPECT_EQ(identify["op"], 2);
  EXPECT_EQ(identify["d"]["token"], "dtok");
  EXPECT_EQ(identify["d"]["intents"], 33280);
  EXPECT_EQ(Json::parse(sent[1]["text"].get<std::string>()), Json::parse(R"({"op":1,"d":null})"));
  EXPECT_EQ(f.sockets(1)[0]["target"], "/discord-gateway/?v=10&encoding=json");

  f.event({{"kind", "discord"},
           {"d",
            {{"id", "M1"},
             {"channel_id", "C1"},
             {"guild_id", "G1"},
             {"content", "<@B> hi"},
             {"author", {{"id", "U1"}}}}}});
  auto message = next_message(10s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->chat_id, "C1");
  EXPECT_TRUE(message->mentioned);

  clock->advance(44s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(heartbeats(f), 1u) << "no heartbeat before the period is over";
  clock->advance(1s);
  auto beats = f.records("ws-in", 2, 10s, R"(\"op\":1)");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(Json::parse(beats[1]["text"].get<std::string>())["d"], 1) << "the last sequence";

  f.push({{"json", {{"op", 9}, {"d", false}}}});
  (void)vorrel::testing::eventually(
      [&] { return static_cast<bool>(logs.find("discord: discord invalid session")); });
  const auto logged = logs.find("discord: discord invalid session");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->level, logging::Level::Error);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.records("ws-open", 0).size(), 1u) << "the reconnect waits 2 s";
  clock->advance(2s);
  EXPECT_EQ(f.records("ws-open", 2, 10s).size(), 2u);
  EXPECT_EQ(f.records("ws-in", 2, 10s, R"(\"op\":2)").size(), 2u) << "a fresh identify";

  EXPECT_TRUE(stop().has_value());
  EXPECT_EQ(f.records("ws-closed", 2, 10s).size(), 2u);
  core::set_clock(nullptr);
}

TEST_F(DiscordGateway, AMissingTokenEndsTheConnectorAtOnce) {
  start(GatewayTest::instance("d2", "discord", {{"bot_token", "  "}}), run_gateway);
  auto result = ended(5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::unexpected(std::string("missing bot_token")));
}

TEST(DiscordMessages, ContentPiecesKeepEveryCharacterWithinTheLimit) {
  const std::string e_acute = "\xC3\xA9";
  const std::string emoji = "\xF0\x9F\x98\x80";
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string text;
    std::vector<std::size_t> chars;  // of each piece
  };
  const std::vector<Case> cases = {
      {"", {0}},
      {"hi", {2}},
      {std::string(2000, 'x'), {2000}},
      {std::string(2001, 'x'), {2000, 1}},
      {std::string(3500, 'x'), {2000, 1500}},
      {repeat(e_acute, 2001), {2000, 1}},
      {std::string(1999, 'x') + emoji + emoji, {2000, 1}},
      {repeat("\xE4\xB8\xAD", 4000), {2000, 2000}},
      // A line break in the second half of a full piece ends it; one in the first half does not.
      {std::string(1500, 'x') + "\n" + std::string(1000, 'y'), {1501, 1000}},
      {std::string(900, 'x') + "\n" + std::string(1500, 'y'), {2000, 401}},
      {std::string(1200, 'x') + "\n" + std::string(700, 'y') + "\n" + std::string(300, 'z'),
       {1902, 300}},
  };
  for (const auto& c : cases) {
    const auto pieces = content_pieces(c.text);
    ASSERT_EQ(pieces.size(), c.chars.size()) << c.text.size();
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_TRUE(core::text::is_valid_utf8(pieces[i])) << i;
      EXPECT_EQ(core::text::char_count(pieces[i]), c.chars[i]) << c.text.size() << " piece " << i;
      joined += pieces[i];
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST_F(DiscordGateway, SendSplitsALongTextAndEncodesTheChannelId) {
  auto& f = fake({"discord"});
  OutboundInstance discord{"discord", Json::object(), {{"token", "dtok"}}};
  // A reply piece of the engine (3500 characters) is longer than one Discord message.
  const std::string long_text = std::string(2000, 'x') + std::string(1500, 'y');
  ASSERT_TRUE(send_text(discord, {"C/1", long_text, {}, {}}));
  auto posted = f.requests("/api/v10/channels/C/1/messages", 2, 5s);
  ASSERT_EQ(posted.size(), 2u) << "nothing past the first 2000 characters is dropped";
  EXPECT_EQ(posted[0]["target"], "/api/v10/channels/C%2F1/messages");
  EXPECT_EQ(posted[0]["headers"]["authorization"], "Bot dtok");
  EXPECT_EQ(Json::parse(posted[0]["body"].get<std::string>())["content"], std::string(2000, 'x'));
  EXPECT_EQ(Json::parse(posted[1]["body"].get<std::string>())["content"], std::string(1500, 'y'));
  for (const auto& post : posted)
    EXPECT_EQ(Json::parse(post["body"].get<std::string>())["allowed_mentions"],
              Json({{"parse", Json::array()}}))
        << "every piece pings nobody";

  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xC3\xA9";
  ASSERT_TRUE(send_text(discord, {"C2", wide, {}, {}}));
  auto whole = f.requests("/api/v10/channels/C2/messages", 2, 1s);
  ASSERT_EQ(whole.size(), 1u) << "2000 characters of two bytes each are one message";
  EXPECT_EQ(Json::parse(whole[0]["body"].get<std::string>())["content"], wide);

  f.respond({{"path", "/api/v10/channels/C3/messages"}, {"status", 403}});
  EXPECT_EQ(send_text(discord, {"C3", "hi", {}, {}}),
            std::unexpected(std::string("discord send: 403 Forbidden")));
  EXPECT_EQ(send_text({"discord", Json::object(), {}}, {"C3", "hi", {}, {}}),
            std::unexpected(std::string("missing bot_token")));

  // A refused second message is the call's failure, and nothing after it is sent.
  f.respond({{"path", "/api/v10/channels/C4/messages"}, {"bodyContains", "yyy"}, {"status", 500}});
  const std::string three = std::string(2000, 'x') + std::string(2000, 'y') + "z";
  EXPECT_EQ(send_text(discord, {"C4", three, {}, {}}),
            std::unexpected(std::string("discord send: 500 Internal Server Error")));
  EXPECT_EQ(f.requests("/api/v10/channels/C4/messages", 3, 1s).size(), 2u);
}

// A reply whose second message the chat refused goes to the sender directly: only from the
// piece that did not go out, so that the chat's first message is not posted again.
TEST_F(DiscordGateway, AReplyRefusedMidwayGoesOnToTheSenderWithTheRest) {
  auto& f = fake({"discord"});
  ImEngine engine;
  engine.outbound = std::make_shared<outbound::OutboundTable>(
      outbound::Senders{{"discord", {send_text, {}, {}}}});
  engine.outbound->put("d1", {"discord", Json::object(), {{"bot_token", "dtok"}}});
  f.respond({{"path", "/api/v10/channels/C5/messages"}, {"bodyContains", "yyy"}, {"status", 500}});
  InboundMessage message;
  message.channel = "discord";
  message.instance_id = "d1";
  message.chat_id = "C5";
  message.sender_id = "U5";
  message.message_id = "M5";
  const std::string text = std::string(2000, 'x') + std::string(2000, 'y') + "z";
  ASSERT_TRUE(engine::reply(engine, message, text));

  const auto content = [](const Json& post) {
    return Json::parse(post["body"].get<std::string>())["content"].get<std::string>();
  };
  const auto in_chat = f.requests("/api/v10/channels/C5/messages", 2, 5s);
  ASSERT_EQ(in_chat.size(), 2u);
  EXPECT_EQ(content(in_chat[0]), std::string(2000, 'x'));
  const auto direct = f.requests("/api/v10/channels/U5/messages", 3, 1s);
  ASSERT_EQ(direct.size(), 2u) << "the piece the chat has is not sent again";
  EXPECT_EQ(content(direct[0]), std::string(2000, 'y'));
  EXPECT_EQ(content(direct[1]), "z");
}

// An agent's reply (or a person's text it echoes) that holds "@everyone", "@here" or a mention
// of a user or a role must not notify them: the platform parses mentions unless told not to.
TEST_F(DiscordGateway, PostedMessagesAllowNoMentionToNotify) {
  auto& f = fake({"discord"});
  OutboundInstance discord{"discord", Json::object(), {{"bot_token", "dtok"}}};
  const std::vector<std::string> texts = {"@everyone the build is red", "@here look",
                                          "ping <@123> and <@&456>", "plain words"};
  for (const auto& text : texts) ASSERT_TRUE(send_text(discord, {"C9", text, "M1", {}}));
  auto posted = f.requests("/api/v10/channels/C9/messages", texts.size(), 5s);
  ASSERT_EQ(posted.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto body = Json::parse(posted[i]["body"].get<std::string>());
    EXPECT_EQ(body["content"], texts[i]) << "the text itself is unchanged";
    ASSERT_TRUE(body.contains("allowed_mentions"));
    EXPECT_EQ(body["allowed_mentions"], Json({{"parse", Json::array()}}));
  }
}

}  // namespace
}  // namespace vorrel::remote_im::channels::discord
