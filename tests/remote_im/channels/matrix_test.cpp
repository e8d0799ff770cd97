// Matrix: the sync loop against a fake homeserver (history, own messages, refused tokens) and the
// room sender.
#include "remote_im/channels/matrix.hpp"

#include "core/logging.hpp"
#include "remote_im/channels/channel_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
namespace matrix = channels::matrix;

constexpr const char* kMxToken = "syt_bottoken_abcdef";

// Each test starts the fake homeserver first and then the connector, because run() takes its
// address from the fake; the sender test needs no connector at all.
class MatrixTest : public ChannelTest {
 protected:
  // Fields in extra are merged over the defaults, and an equal key replaces the default, so a test
  // can add history or make whoami fail without repeating the token and the bot's id.
  ImFake& fake(Json extra = Json::object()) {
    Json config = {{"token", kMxToken}, {"user_id", "@bot:localhost"}};
    config.update(extra);
    return start_fake({"matrix"}, {}, {{"matrix", config}});
  }
  void run(std::string token = kMxToken, std::map<std::string, std::string> more = {}) {
    // The two added slashes stand for a carelessly typed address. The connector has to trim them,
    // or the request path would not start with a single slash as the first test expects.
    std::map<std::string, std::string> secrets = {{"homeserver", fake_->base_url() + "//"},
                                                  {"access_token", std::move(token)}};
    // insert leaves existing keys alone: more can add a setting such as user_id, but it cannot
    // replace the homeserver or the token given above.
    secrets.insert(more.begin(), more.end());
    run_connector(matrix::run_sync, make_instance("mx-1", "matrix", secrets));
  }
};

TEST_F(MatrixTest, OnlyMessagesAfterTheStartFromOthersAreHandedOn) {
  auto& f =
      fake({{"initial", Json::array({{{"room", "!a:localhost"},
                                      {"type", "m.room.message"},
                                      {"sender", "@user:localhost"},
                                      {"content", {{"msgtype", "m.text"}, {"body", "old"}}}}})}});
  run();
  // The second sync shows that the first answer, which holds the history with "old", has been
  // dealt with. Events pushed from here on count as new; pushed earlier, they could land in the
  // history and be dropped.
  ASSERT_EQ(f.requests("/_matrix/client/v3/sync", 2, 5s).size(), 2u);
  // Five events go in and three may come out. "mine" is dropped for its sender and "pic" for its
  // msgtype, while "anon" has no sender and still passes. Room b is pushed before room a, so the
  // expected order "in a", "anon", "in b" can't come from the push order; within a room the order
  // is kept.
  f.event(
      {{"kind", "matrix"},
       {"many",
        Json::array({{{"room", "!b:localhost"}, {"sender", "@user:localhost"}, {"body", "in b"}},
                     {{"room", "!b:localhost"}, {"sender", "@bot:localhost"}, {"body", "mine"}},
                     {{"room", "!b:localhost"},
                      {"sender", "@user:localhost"},
                      {"body", "pic"},
                      {"msgtype", "m.image"}},
                     {{"room", "!a:localhost"}, {"sender", "@user:localhost"}, {"body", "in a"}},
                     {{"room", "!a:localhost"},
                      {"type", "m.room.message"},
                      {"content", {{"msgtype", "m.text"}, {"body", "anon"}}}}})}});
  const auto got = received(3);
  // The third message ends the wait above, so the pause gives a fourth, unwanted one time to show
  // up before the whole list is read.
  std::this_thread::sleep_for(300ms);
  const auto all = received();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(got[0].chat_id, "!a:localhost") << "rooms in id order";
  std::vector<std::string> texts;
  for (const auto& m : all) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"in a", "anon", "in b"}));
  EXPECT_EQ(all[0].chat_type, "group");
  EXPECT_EQ(all[0].sender_id, "@user:localhost");
  // A missing sender becomes an empty id and is not taken for the bot's own.
  EXPECT_EQ(all[1].sender_id, "");
  // The text names nobody, yet the message counts as addressed to the bot.
  EXPECT_TRUE(all[0].mentioned);

  const auto syncs = f.requests("/_matrix/client/v3/sync");
  // The first sync has no since and so asks for the starting state; the second passes on the
  // position that the first answer gave, s1.
  EXPECT_FALSE(syncs[0]["query"].contains("since"));
  EXPECT_EQ(syncs[1]["query"]["since"], "s1");
  EXPECT_EQ(syncs[0]["query"]["timeout"], "30000");
  EXPECT_EQ(syncs[0]["target"].get<std::string>().rfind("/_matrix/client/v3/sync?", 0), 0u)
      << "one slash before _matrix";
  EXPECT_EQ(f.requests("/_matrix/client/v3/account/whoami").size(), 1u);
  // The token goes in the header only: an address ends up in proxy and server logs.
  for (const auto& r : f.records("http")) {
    EXPECT_EQ(r["target"].get<std::string>().find(kMxToken), std::string::npos) << r["target"];
    EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kMxToken) << r["target"];
  }

  // A sync may be held open by the server for 30000 ms. Ending in under 2.5 s means that the stop
  // breaks off the pending request instead of waiting for its answer.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_connector(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

// Until whoami names the bot, its own replies cannot be told apart: nothing is handed on, and the
// messages wait on the server until it does.
TEST_F(MatrixTest, MessagesWaitUntilTheBotKnowsItsOwnId) {
  // One failed whoami, then a good one: that makes the two whoami requests counted at the end.
  auto& f = fake({{"whoami_fails", 1}});
  logging::Capture logs;
  run();
  ASSERT_EQ(f.requests("/_matrix/client/v3/sync", 2, 5s).size(), 2u);
  // Both messages are pushed while the id may still be unknown. "hi" must survive the wait, and
  // "mine" must be recognised afterwards as the bot's own.
  f.event({{"kind", "matrix"},
           {"many", Json::array({{{"sender", "@user:localhost"}, {"body", "hi"}},
                                 {{"sender", "@bot:localhost"}, {"body", "mine"}}})}});
  const auto got = received(1, 8s);
  std::this_thread::sleep_for(300ms);
  const auto all = received();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(got[0].text, "hi");
  EXPECT_EQ(f.requests("/_matrix/client/v3/account/whoami").size(), 2u);
  EXPECT_TRUE(
      logs.find("matrix: the bot's own user id is not known yet (whoami failed; user_id "
                "names it)"));
  stop_connector();
}

TEST_F(MatrixTest, ARefusedTokenSyncsAtMostOncePerThreeSecondsAndIsNotLogged) {
  auto& f = fake();
  logging::Capture logs;
  // Here the user id is a setting of the instance, so the connector has no reason to ask whoami,
  // which would be refused with this token as well.
  run("syt_wrong_token_value", {{"user_id", "@bot:localhost"}});
  // With at least three seconds between attempts, four seconds have room for two syncs, at about 0
  // s and 3 s. A loop without the pause would send many more.
  std::this_thread::sleep_for(4s);
  const auto syncs = f.requests("/_matrix/client/v3/sync");
  EXPECT_GE(syncs.size(), 1u);
  EXPECT_LE(syncs.size(), 2u);
  EXPECT_TRUE(logs.find("matrix sync: HTTP 401"));
  EXPECT_TRUE(f.requests("/_matrix/client/v3/account/whoami").empty())
      << "user_id names the account";
  stop_connector();

  // A homeserver that cannot be reached: the failure is logged without the token.
  standin.set_env("UNUSED", "");
  // Nothing is expected to listen on this port, so the attempt fails before any HTTP status exists
  // and the text comes from the connection error.
  run_connector(matrix::run_sync,
                make_instance("mx-1", "matrix",
                              {{"homeserver", "https://127.0.0.1:1"}, {"access_token", kMxToken}}));
  // The capture still holds the records of the first half, so its 401 text is left out; otherwise
  // the wait would end before the second connector had failed.
  const auto failure_logged = [&] {
    for (const auto& r : logs.records())
      if (r.message.starts_with("matrix sync: ") && r.message != "matrix sync: HTTP 401")
        return true;
    return false;
  };
  // Waits for the failure itself: on a loaded machine the refused connection takes its time.
  (void)vorrel::testing::eventually(failure_logged);
  stop_connector();
  // This goes through the records of both runs. The searched word is a piece of the token, so a
  // partly cut token would be noticed too.
  for (const auto& r : logs.records())
    EXPECT_EQ(r.message.find("bottoken"), std::string::npos) << r.message;
  EXPECT_TRUE(failure_logged());
}

TEST_F(MatrixTest, TheSenderPutsEachTextWithItsOwnTransaction) {
  auto& f = fake();
  // The sender works from the instance's settings alone; no sync loop runs in this test.
  const auto sender = matrix::sender();
  const OutboundInstance instance{
      "matrix", Json::object(), {{"homeserver", f.base_url() + "/"}, {"access_token", kMxToken}}};
  // The same text goes to the same room twice on purpose. A homeserver takes a repeated
  // transaction id for a resend and does not post it again, so a shared id would lose the second
  // message.
  ASSERT_TRUE(sender.send_text(instance, {"!room/x:localhost", "hello", {}, {}}));
  ASSERT_TRUE(sender.send_text(instance, {"!room/x:localhost", "hello", {}, {}}));
  std::vector<Json> puts;
  // The fake's records hold all its HTTP requests; those with a txn are the message sends.
  for (auto& r : f.records("http"))
    if (r.contains("txn")) puts.push_back(r);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0]["room"], "!room/x:localhost");
  // The slash inside the room id has to be escaped as %2F, or it would split the id into two path
  // segments. The "!" and ":" stay as they are.
  EXPECT_NE(puts[0]["target"].get<std::string>().find("/rooms/!room%2Fx:localhost/send/"),
            std::string::npos)
      << puts[0]["target"];
  EXPECT_NE(puts[0]["txn"], puts[1]["txn"]);
  EXPECT_EQ(puts[0]["txn"].get<std::string>().size(), 36u);
  EXPECT_EQ(Json::parse(puts[0]["body"].get<std::string>()),
            (Json{{"msgtype", "m.text"}, {"body", "hello"}}));
  EXPECT_EQ(puts[0]["target"].get<std::string>().find("access_token"), std::string::npos);
  EXPECT_EQ(puts[0]["headers"]["authorization"], std::string("Bearer ") + kMxToken);

  // A refused send comes back as an error value with the status line, so the caller can report it.
  const OutboundInstance wrong{
      "matrix", Json::object(), {{"homeserver", f.base_url()}, {"access_token", "nope"}}};
  EXPECT_EQ(sender.send_text(wrong, {"!r:localhost", "x", {}, {}}).error(),
            "matrix send: 401 Unauthorized");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
