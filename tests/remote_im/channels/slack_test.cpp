// Slack's Socket Mode: envelopes acknowledged before their message is delivered, the refusal
// of the connection opening, and the Web API sender's answers.
#include "remote_im/channels/slack.hpp"

#include "remote_im/channels/gateway_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::channels::slack {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
using remote_im::testing::GatewayTest;

// Both tokens are needed for the socket: the app token opens the connection, the bot token posts
// messages.
ChannelInstance slack_instance() {
  return GatewayTest::instance("s1", "slack", {{"bot_token", "xoxb-1"}, {"app_token", "xapp-1"}});
}

TEST(SlackEnvelopes, MessagesAreReadByTypeAndChannelKind) {
  // Whether an acknowledgement is due and whether a record comes out are separate answers, so a
  // row states both.
  struct Case {
    const char* name;
    Json envelope;
    bool ack;
    std::optional<std::string> chat_type;  // nothing: no record
    bool mentioned;
  };
  const Json dm = {{"type", "message"}, {"channel_type", "im"}, {"channel", "D1"},
                   {"user", "U1"},      {"ts", "1.2"},          {"text", "hello"}};
  // Lays the changes over the direct message, replacing or adding keys, and wraps the result in an
  // envelope. An argument of {} becomes a null value rather than an empty object, and update()
  // would throw on null, hence the check.
  auto with = [&](Json changes) {
    Json event = dm;
    if (changes.is_object()) event.update(changes);
    return Json{{"type", "events_api"}, {"envelope_id", "e1"}, {"payload", {{"event", event}}}};
  };
  // The acknowledgement follows the envelope id alone: edits, bot posts and empty texts give no
  // record but are still acknowledged, while the last row gives a record with nothing to
  // acknowledge. A direct message counts as mentioning the bot without a mention in its text; a
  // channel message needs one.
  const std::vector<Case> cases = {
      {"direct", with({}), true, "p2p", true},
      {"channel", with({{"channel_type", "channel"}}), true, "group", false},
      {"channel mention", with({{"channel_type", "channel"}, {"text", "<@U9> hi"}}), true, "group",
       true},
      {"edit", with({{"subtype", "message_changed"}}), true, std::nullopt, false},
      {"bot", with({{"bot_id", "B1"}}), true, std::nullopt, false},
      {"app mention", with({{"type", "app_mention"}}), true, std::nullopt, false},
      {"empty text", with({{"text", ""}}), true, std::nullopt, false},
      {"hello", {{"type", "hello"}}, false, std::nullopt, false},
      {"no envelope id",
       {{"type", "events_api"}, {"payload", {{"event", dm}}}},
       false,
       "p2p",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = read_envelope(slack_instance(), c.envelope.dump());
    EXPECT_EQ(envelope.ack.has_value(), c.ack);
    if (c.ack) {
      EXPECT_EQ(*envelope.ack, R"({"envelope_id":"e1"})");
    }
    // Stops the test when the two sides disagree, so neither optional is dereferenced empty below.
    ASSERT_EQ(envelope.message.has_value(), c.chat_type.has_value());
    if (!envelope.message) continue;
    EXPECT_EQ(envelope.message->chat_type, *c.chat_type);
    EXPECT_EQ(envelope.message->mentioned, c.mentioned);
  }
  // The first row has already shown that this envelope gives a message, so it is dereferenced
  // without another check.
  auto full = read_envelope(slack_instance(), with({}).dump()).message;
  EXPECT_EQ(full->chat_id, "D1");
  EXPECT_EQ(full->sender_id, "U1");
  EXPECT_EQ(full->message_id, "1.2");
  EXPECT_EQ(full->text, "hello");
  EXPECT_TRUE(read_envelope(slack_instance(), R"({"type":"disconnect"})").disconnect);
  // Text that cannot be parsed gives an envelope without a message and does not throw.
  EXPECT_FALSE(read_envelope(slack_instance(), "not json").message);
}

class SlackSocketMode : public GatewayTest {};

TEST_F(SlackSocketMode, AcknowledgesThenDelivers) {
  auto& f = fake({"slack"});
  start(slack_instance(), run_socket_mode);
  // Waiting for the socket first makes sure there is a connection for the event to travel over.
  ASSERT_EQ(f.sockets(1, 10s).size(), 1u);
  auto opened = f.requests("/api/apps.connections.open", 1, 5s);
  ASSERT_EQ(opened.size(), 1u);
  // The opening is authorised with the app token, not with the bot token.
  EXPECT_EQ(opened[0]["headers"]["authorization"], "Bearer xapp-1");
  f.event(
      {{"kind", "slack"},
       {"envelope_id", "env-7"},
       {"event",
        {{"type", "message"}, {"channel", "C1"}, {"user", "U1"}, {"text", "hi"}, {"ts", "3.4"}}}});
  auto message = next_message(10s);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->chat_id, "C1");
  auto acks = f.records("ws-in", 1, 5s, "env-7");
  ASSERT_EQ(acks.size(), 1u);
  // The acknowledgement holds the envelope id and nothing else, compared as exact text.
  EXPECT_EQ(acks[0]["text"], R"({"envelope_id":"env-7"})");
  EXPECT_TRUE(stop().has_value());
}

// A refused opening must not end the connector: it logs the error, keeps going, and still returns
// success when it is stopped.
TEST_F(SlackSocketMode, ARefusedOpeningIsLoggedAndRetried) {
  logging::Capture logs;
  // The refusal is configured as the fake's answer before the connector starts, so the first
  // attempt already meets it.
  fake({"slack"}, {{"slack", {{"open", {{"ok", false}, {"error", "invalid_auth"}}}}}});
  start(slack_instance(), run_socket_mode);
  (void)vorrel::testing::eventually([&] {
    return static_cast<bool>(logs.find("slack socket: apps.connections.open: invalid_auth"));
  });
  // The result of the wait is dropped on purpose. This second lookup decides the test, and gives
  // the record whose level is checked.
  auto logged = logs.find("slack socket: apps.connections.open: invalid_auth");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->level, logging::Level::Error);
  EXPECT_TRUE(stop().has_value());
}

// With no bot_token present the credential is read from token, and without an app token the
// connector stays alive on auth.test calls instead of opening a socket.
TEST_F(SlackSocketMode, WithoutAnAppTokenOnlyTheTokenIsTested) {
  logging::Capture logs;
  auto& f = fake({"slack"});
  start(GatewayTest::instance("s2", "slack", {{"token", "xoxb-2"}}), run_socket_mode);
  auto tests = f.requests("/api/auth.test", 1, 10s);
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0]["headers"]["authorization"], "Bearer xoxb-2");
  EXPECT_TRUE(
      logs.find("slack: no app_token — Socket Mode disabled; only credential health checks"));
  EXPECT_TRUE(stop().has_value());
  // Checked after the stop, when the connector can no longer ask for a socket.
  EXPECT_TRUE(f.requests("/api/apps.connections.open", 0).empty());
}

TEST_F(SlackSocketMode, SendReadsTheAnswersOk) {
  auto& f = fake({"slack"});
  const OutboundInstance slack{"slack", Json::object(), {{"bot_token", "xoxb-1"}}};
  struct Case {
    Json answer;
    int status;
    std::expected<void, std::string> expect;
  };
  // The ok field decides, not the HTTP status: a 500 with ok true is a success, and a 200 with ok
  // false is a failure. An error that is not text, such as the number 5, is reported as the plain
  // word fail.
  const std::vector<Case> cases = {
      {{{"ok", true}}, 200, {}},
      {{{"ok", true}}, 500, {}},
      {{{"ok", false}, {"error", "channel_not_found"}},
       200,
       std::unexpected("slack post: channel_not_found")},
      {{{"ok", false}, {"error", 5}}, 200, std::unexpected("slack post: fail")},
  };
  for (const auto& c : cases) {
    // Each answer serves one request, so it is used up by its own row and cannot reach the next.
    f.respond({{"path", "/api/chat.postMessage"},
               {"times", 1},
               {"status", c.status},
               {"json", c.answer}});
    EXPECT_EQ(send_text(slack, {"C1", "hi", {}, {}}), c.expect) << c.answer.dump();
  }
  auto posted = f.requests("/api/chat.postMessage", 4, 5s);
  // Four rows make exactly four posts, so a failed answer does not lead to a second try.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(Json::parse(posted[0]["body"].get<std::string>()),
            Json({{"channel", "C1"}, {"text", "hi"}}));
  // Without a bot token the sender refuses with an error of its own, which has no "slack post"
  // prefix.
  EXPECT_EQ(send_text({"slack", Json::object(), {}}, {"C1", "hi", {}, {}}),
            std::unexpected(std::string("missing bot_token")));
}

}  // namespace
}  // namespace vorrel::remote_im::channels::slack
