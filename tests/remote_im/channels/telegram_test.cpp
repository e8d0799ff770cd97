// Telegram: the message and button mappings, the long poll against the fake Bot API, the senders
// and the command menu.
#include "remote_im/channels/telegram.hpp"

#include "core/logging.hpp"
#include "remote_im/channels/channel_fixture.hpp"
#include "remote_im/channels/runtime.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
namespace telegram = channels::telegram;

// The tests below look for the middle part of this token in log records, errors and the stored
// file, so it must stay distinctive and appear in them only through a leak.
constexpr const char* kTgToken = "123456:AAbbCCddEEffGGhhIIjjKK";

// Builds just enough of a run for the mapping functions. The inbound queue and the shutdown signal
// stay null, so it must not be handed to a connector.
channels::ConnectorRun offline_run(std::string allow = "42") {
  channels::ConnectorRun run;
  run.instance.id = "tg-1";
  run.instance.channel = "telegram";
  run.instance.acl = Json{{"allowFrom", std::move(allow)}};
  run.channel = "telegram";
  return run;
}

// Covers how a command loses its bot name, when a group message counts as a mention, and which of
// text and caption is used.
TEST(TelegramMapping, MessagesBecomeRecords) {
  struct Case {
    const char* name;
    Json message;
    std::optional<std::string> text;  // nothing: no record
    std::string chat_type = "p2p";
    bool mentioned = true;
  };
  // Rows that need a group set their chat here; the others get a private chat in the loop, where a
  // record is expected to be p2p and mentioned.
  const auto group = [](Json m) {
    m["chat"] = {{"id", -100123}, {"type", "supergroup"}};
    return m;
  };
  // The length covers the command with its bot name: "/status" is 7, the at-sign 1 and "SomeBot"
  // 7, together 15.
  const Json command_entity =
      Json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", 15}}});
  // Only a command with an at-suffix is rewritten, which also drops its leading blanks; " /help
  // now" keeps its blank. The suffix is found with or without an entity, and an entity of length
  // 40 over a 5-character text must be cut to the text. What follows the command, emoji included,
  // stays intact. In a group, an at-name in plain text is no mention unless an entity marks it. A
  // text key that is present but empty still hides the caption.
  const std::vector<Case> cases = {
      {"entity", group({{"text", "/status@SomeBot now"}, {"entities", command_entity}}),
       "/status now", "group", true},
      {"text form", group({{"text", "/status@SomeBot now"}}), "/status now", "group", true},
      {"leading blanks", Json{{"text", "  /help@SomeBot"}}, "/help"},
      {"no at-sign", Json{{"text", " /help now"}}, " /help now"},
      {"not a command", group({{"text", "hello @SomeBot"}}), "hello @SomeBot", "group", false},
      {"entity longer than the text",
       group(
           {{"text", "/go@B"},
            {"entities", Json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", 40}}})}}),
       "/go", "group", true},
      {"emoji after the command",
       Json{{"text", "/go@Bot \xF0\x9F\x98\x80 x"},
            {"entities", Json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", 7}}})}},
       "/go \xF0\x9F\x98\x80 x"},
      {"a mention counts",
       group({{"text", "hello @someone"}, {"entities", Json::array({{{"type", "mention"}}})}}),
       "hello @someone", "group", true},
      {"plain group text", group({{"text", "hello"}}), "hello", "group", false},
      {"caption", Json{{"caption", "a photo"}}, "a photo"},
      {"empty text beats caption", Json{{"text", ""}, {"caption", "c"}}, std::nullopt},
      {"sticker", Json{{"sticker", Json::object()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = c.message;
    if (!message.contains("chat")) message["chat"] = {{"id", 42}, {"type", "private"}};
    // The ids go in as numbers, as Telegram sends them, and come out as texts, 9 as "9".
    message["message_id"] = 9;
    message["from"] = {{"id", 42}};
    const auto record = telegram::message_record(offline_run(), message);
    ASSERT_EQ(record.has_value(), c.text.has_value());
    if (!record) continue;
    EXPECT_EQ(record->text, *c.text);
    EXPECT_EQ(record->chat_type, c.chat_type);
    EXPECT_EQ(record->mentioned, c.mentioned);
    EXPECT_EQ(record->message_id, "9");
    EXPECT_EQ(record->sender_id, "42");
  }
  // A channel post may have no sender, and its chat id is negative. The record is still made, the
  // minus sign is kept, and the channel type is reported as a group.
  const auto negative = telegram::message_record(
      offline_run(), Json{{"text", "x"}, {"chat", {{"id", -100123}, {"type", "channel"}}}});
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->chat_id, "-100123");
  EXPECT_EQ(negative->chat_type, "group");
}

TEST(TelegramMapping, ThreadIdsGoIntoBodiesAsNumbersOrTexts) {
  struct Case {
    std::optional<std::string> thread;
    Json expect;
  };
  // Blanks around a number and a leading plus are accepted and the id is sent as a number. Other
  // text is passed on unchanged, and a blank or absent id adds no field.
  const std::vector<Case> cases = {
      {" 42 ", 42}, {"+7", 7}, {"abc", "abc"}, {"   ", nullptr}, {std::nullopt, nullptr}};
  for (const auto& c : cases) {
    const auto body = telegram::set_thread_id(Json{{"chat_id", "1"}}, c.thread);
    // A missing key is read as null here, so the rows that expect null also cover a field that is
    // left out.
    EXPECT_EQ(body.contains("message_thread_id") ? body["message_thread_id"] : Json(), c.expect)
        << c.thread.value_or("(none)");
  }
}

class TelegramTest : public ChannelTest {
 protected:
  ImFake& fake() {
    return start_fake({"telegram"}, {"TELEGRAM"}, {{"telegram", {{"token", kTgToken}}}});
  }
  // The allow text becomes the sender list of the instance, which the button test relies on to
  // have one user refused.
  void run(std::string allow = "42") {
    run_connector(
        telegram::run_long_poll,
        make_instance("tg-1", "telegram", {{"bot_token", kTgToken}}, Json::object(), allow));
  }
  // Telegram carries the token in the path, so finding a request under this path also shows that
  // the right token was used.
  std::string path(const char* method) { return std::string("/bot") + kTgToken + "/" + method; }
};

// Both updates are queued before the connector starts, so the first poll can return them together
// and the next one must confirm both.
TEST_F(TelegramTest, LongPollDeliversUpdatesAndAdvancesTheOffset) {
  auto& f = fake();
  f.event({{"kind", "telegram"},
           {"update",
            {{"update_id", 41},
             {"message",
              {{"message_id", 1},
               {"chat", {{"id", 42}, {"type", "private"}}},
               {"from", {{"id", 42}}},
               {"text", "one"}}}}}});
  // An edited message is delivered like a new one, and its chat has no type here.
  f.event(
      {{"kind", "telegram"},
       {"update",
        {{"update_id", 42},
         {"edited_message",
          {{"message_id", 2}, {"chat", {{"id", 42}}}, {"from", {{"id", 42}}}, {"text", "two"}}}}}});
  run();
  const auto got = received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "one");
  EXPECT_EQ(got[1].text, "two");
  EXPECT_EQ(got[1].message_id, "2");
  EXPECT_EQ(got[0].instance_id, "tg-1");
  const auto polls = f.requests(path("getUpdates"), 2, 5s);
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls[0]["query"]["offset"], "0");
  EXPECT_EQ(polls[0]["query"]["timeout"], "25");
  // The next offset is the highest update id seen plus one, 42 + 1 = 43, which tells Telegram that
  // both updates are done with. A lower value would bring them back.
  EXPECT_EQ(polls[1]["query"]["offset"], "43");

  // Start-up: the webhook is removed, then the menu goes out in English and in Chinese.
  const auto hooks = f.requests(path("deleteWebhook"));
  ASSERT_EQ(hooks.size(), 1u);
  // Pending updates must be kept when the webhook is removed, or messages sent while the connector
  // was down would be lost.
  EXPECT_EQ(Json::parse(hooks[0]["body"].get<std::string>()),
            (Json{{"drop_pending_updates", false}}));
  const auto menus = f.requests(path("setMyCommands"), 2);
  ASSERT_EQ(menus.size(), 2u);
  const auto english = Json::parse(menus[0]["body"].get<std::string>());
  const auto chinese = Json::parse(menus[1]["body"].get<std::string>());
  EXPECT_EQ(english["commands"].size(), 16u);
  // A menu without a language code is Telegram's default, shown to users for whose language there
  // is no menu of its own.
  EXPECT_FALSE(english.contains("language_code"));
  EXPECT_EQ(english["commands"][0],
            (Json{{"command", "start"}, {"description", "Welcome & help"}}));
  EXPECT_EQ(chinese["language_code"], "zh");
  EXPECT_EQ(chinese["commands"][15]["command"], "quota");
  EXPECT_EQ(chinese["commands"][6]["description"], "保持项目，开启新会话");
  // The two menus must offer the same number of commands, so a command added to one list needs its
  // counterpart in the other.
  EXPECT_EQ(english["commands"].size(), chinese["commands"].size());

  // A stop ends the 25 s long poll within about a second.
  const auto started = std::chrono::steady_clock::now();
  // The wait allows 3 s so that a slow stop shows up in the time check below and not only as a
  // missing result.
  const auto ended = stop_connector(3s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

// Four presses cover the outcomes: q1 is a plain action, q2 turns a page, q3 comes from a user who
// is not allowed, and q4 has only blanks as data.
TEST_F(TelegramTest, ButtonPressesAreAnsweredHandedOnAndTheirKeyboardRemoved) {
  auto& f = fake();
  run("42");
  f.event({{"kind", "telegram"},
           {"press",
            {{"id", "q1"}, {"from", 42}, {"chat", 42}, {"data", "  a:7 "}, {"message_id", 5}}}});
  f.event({{"kind", "telegram"},
           {"press",
            {{"id", "q2"}, {"from", 42}, {"chat", 42}, {"data", "page:2"}, {"message_id", 6}}}});
  f.event(
      {{"kind", "telegram"},
       {"press", {{"id", "q3"}, {"from", 99}, {"chat", 99}, {"data", "a:8"}, {"message_id", 7}}}});
  f.event(
      {{"kind", "telegram"},
       {"press", {{"id", "q4"}, {"from", 42}, {"chat", 42}, {"data", "   "}, {"message_id", 8}}}});
  // The refused and the blank press are answered too, since a Telegram client shows a progress
  // sign on the button until its callback query is answered.
  const auto answers = f.requests(path("answerCallbackQuery"), 4, 10s);
  ASSERT_EQ(answers.size(), 4u);
  const auto got = received(2);
  ASSERT_EQ(got.size(), 2u);
  // The data is trimmed and put behind a marker, so "  a:7 " arrives as a message text that can be
  // told apart from typed text.
  EXPECT_EQ(got[0].text, "__card_action__:a:7");
  EXPECT_EQ(got[0].message_id, "5");
  EXPECT_TRUE(got[0].mentioned);
  EXPECT_EQ(got[1].text, "__card_action__:page:2");
  // Answers are looked up by their query id, so the test does not depend on the order in which
  // they arrive.
  std::map<std::string, Json> by_id;
  for (const auto& a : answers) {
    auto body = Json::parse(a["body"].get<std::string>());
    by_id[body["callback_query_id"]] = body;
  }
  EXPECT_EQ(by_id["q1"], (Json{{"callback_query_id", "q1"}}));
  EXPECT_EQ(by_id["q3"],
            (Json{{"callback_query_id", "q3"}, {"text", "Not allowed."}, {"show_alert", true}}));
  EXPECT_EQ(by_id["q4"], (Json{{"callback_query_id", "q4"}}));
  // A page press keeps its keyboard because the user may go on turning pages. The refused and the
  // blank press change nothing either.
  const auto edits = f.requests(path("editMessageReplyMarkup"), 1, 3s);
  ASSERT_EQ(edits.size(), 1u) << "only the plain press loses its keyboard";
  EXPECT_EQ(Json::parse(edits[0]["body"].get<std::string>()),
            (Json{{"chat_id", "42"},
                  {"message_id", 5},
                  {"reply_markup", {{"inline_keyboard", Json::array()}}}}));
  // Asked again after the keyboard edit, to catch a late record from the refused or the blank
  // press.
  EXPECT_EQ(received().size(), 2u);
}

// The token is part of each request address, so an error that quotes the address would leak it.
// The first half checks the pace after a bad answer, the second the wording after a failed
// connection.
TEST_F(TelegramTest, AnHtmlAnswerPausesThePollAndNoTokenReachesLogOrFile) {
  auto& f = fake();
  // No count of uses is given, so the bad gateway answer meets each poll and not just the first.
  f.respond({{"pathRegex", "/bot[^/]+/getUpdates"},
             {"status", 502},
             {"body", "<html><body>Bad gateway</body></html>"},
             {"headers", {{"Content-Type", "text/html"}}}});
  logging::Capture logs;
  store({instance("tg-1", "telegram", "42")}, {{"tg-1", {{"bot_token", kTgToken}}}});
  run();
  std::this_thread::sleep_for(5s);
  const auto polls = f.requests(path("getUpdates"));
  // The bounds pin the pause between polls: with 2 s the polls fall at about 0, 2 and 4 s, which
  // makes three. Without a pause there would be far more, and a connector that gave up would leave
  // one.
  EXPECT_GE(polls.size(), 2u);
  EXPECT_LE(polls.size(), 3u);
  stop_connector();

  // A host that cannot be reached: the poll error is logged without its address or the token.
  standin.set_env("VORREL_REMOTE_IM_BASE_TELEGRAM", "https://127.0.0.1:1");
  run();
  (void)vorrel::testing::eventually([&] {
    for (const auto& r : logs.records())
      if (r.message.starts_with("telegram poll error: ")) return true;
    return false;
  });
  // Stopping first means the records are complete before they are searched for the token.
  stop_connector();
  bool poll_error = false;
  for (const auto& r : logs.records()) {
    poll_error = poll_error || r.message.starts_with("telegram poll error: ");
    EXPECT_EQ(r.message.find("AAbbCCdd"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("127.0.0.1:1/"), std::string::npos) << r.message;
    // Structured fields are searched as well, because a token could be left out of the message and
    // still be logged beside it.
    for (const auto& field : r.fields) EXPECT_EQ(field.value.find("AAbbCCdd"), std::string::npos);
  }
  EXPECT_TRUE(poll_error);
  // The instance list on disk must not hold the token, although store() was given it together with
  // the instance.
  std::ifstream file(remote_dir() / "channels.json");
  const std::string stored((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find("AAbbCCdd"), std::string::npos);
}

// Goes through run_instance instead of calling the connector, because it is run_instance that
// turns the returned error into the stored status and the log line.
TEST_F(TelegramTest, AnInstanceWithoutTokenRecordsWhyItStopped) {
  // The entry must already be in the channels file, as the status is read back from there.
  store({instance("tg-1", "telegram", "42")}, {{"tg-1", {{"other", "x"}}}});
  channels::register_connector("telegram", telegram::run_long_poll);
  logging::Capture logs;
  channels::ConnectorRun run{
      make_instance("tg-1", "telegram", {{"other", "x"}, {"bot_token", "  "}}), "telegram",
      std::make_shared<InboundQueue>(), std::make_shared<ShutdownSignal>()};
  // Runs on this thread. It returns because the blank token makes the connector give up at once.
  channels::run_instance(std::move(run));
  const auto list = load_channels_file();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, "error");
  EXPECT_EQ(list[0].last_error, "missing bot_token");
  EXPECT_TRUE(logs.find("channel connector exited: missing bot_token"));
}

TEST_F(TelegramTest, SendersFallBackToPlainTextAndReportRefusals) {
  auto& f = fake();
  const auto sender = telegram::sender();
  OutboundInstance instance{"telegram", Json::object(), {{"bot_token", kTgToken}}};

  // The refusal matches only a body that contains the parse mode and is used once, so the plain
  // second try falls through to the fake's normal answer.
  f.respond({{"path", path("sendMessage")},
             {"bodyContains", "Markdown"},
             {"times", 1},
             {"status", 400},
             {"json", {{"ok", false}, {"description", "Bad Request: can't parse entities"}}}});
  ASSERT_TRUE(sender.send_text(instance, {"42", "a *b", std::nullopt, "7"}));
  auto sent = f.requests(path("sendMessage"), 2);
  ASSERT_EQ(sent.size(), 2u);
  const auto plain = Json::parse(sent[1]["body"].get<std::string>());
  EXPECT_FALSE(plain.contains("parse_mode"));
  // The thread id was given as text and is sent as a number.
  EXPECT_EQ(plain["message_thread_id"], 7);
  EXPECT_EQ(plain["chat_id"], "42");

  // A reset drops both the prepared answers and the recorded requests, so the counts below start
  // from zero.
  f.reset();
  f.respond({{"path", path("sendMessage")},
             {"status", 403},
             {"json",
              {{"ok", false}, {"description", "Forbidden: bot was kicked from the group chat"}}}});
  const auto refused = sender.send_text(instance, {"42", "hi", std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "telegram sendMessage 403 Forbidden: Forbidden: bot was kicked from the group chat");
  // This refusal has no limit on its uses, so the formatted and the plain try both meet it. The
  // error is reported after those two, with no third attempt.
  EXPECT_EQ(f.requests(path("sendMessage")).size(), 2u);

  f.reset();
  const Json card = {{"text", "Pick"},
                     {"reply_markup",
                      {{"inline_keyboard",
                        Json::array({Json::array({{{"text", "A"}, {"callback_data", "a:1"}}})})}}}};
  ASSERT_TRUE(sender.send_card(instance, {"42", card, std::nullopt, std::nullopt}));
  // The edit goes to its own endpoint, which is why only one sendMessage is counted below. The
  // message id is given as text and must arrive as the number 77.
  ASSERT_TRUE(sender.edit_card(instance, "77", {"42", card, std::nullopt, std::nullopt}));
  const auto cards = f.requests(path("sendMessage"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(Json::parse(cards[0]["body"].get<std::string>())["reply_markup"], card["reply_markup"]);
  const auto edits = f.requests(path("editMessageText"));
  ASSERT_EQ(edits.size(), 1u);
  const auto edit = Json::parse(edits[0]["body"].get<std::string>());
  EXPECT_EQ(edit["message_id"], 77);
  EXPECT_EQ(edit["text"], "Pick");

  // An empty bot_token is reported as missing even though the older key token is filled.
  OutboundInstance blank{"telegram", Json::object(), {{"bot_token", ""}, {"token", kTgToken}}};
  EXPECT_EQ(sender.send_text(blank, {"42", "x", std::nullopt, std::nullopt}).error(),
            "missing bot_token");
}

// A request cut off before its answer may have reached the chat: the plain second try is only
// for texts that Telegram refused.
TEST_F(TelegramTest, ASendThatGotNoAnswerIsNotPostedAgain) {
  auto& f = fake();
  const auto sender = telegram::sender();
  OutboundInstance instance{"telegram", Json::object(), {{"bot_token", kTgToken}}};
  // The connection is dropped once only, so a second post would succeed and be visible in the
  // count below.
  f.respond({{"path", path("sendMessage")}, {"times", 1}, {"close", true}});
  const auto sent = sender.send_text(instance, {"42", "**done**", std::nullopt, std::nullopt});
  ASSERT_FALSE(sent) << "an unanswered request is not reported as delivered";
  // The failed address contains the token, so the transport error must not be passed on as it is.
  EXPECT_EQ(sent.error().find(kTgToken), std::string::npos);
  // Asks for two requests and waits up to a second, which gives an unwanted repeat time to appear.
  EXPECT_EQ(f.requests(path("sendMessage"), 2, 1s).size(), 1u) << "the reply is posted once";
}

TEST_F(TelegramTest, RepliesAreSentInTheLegacyMarkdownOfTheParseMode) {
  auto& f = fake();
  const auto sender = telegram::sender();
  OutboundInstance instance{"telegram", Json::object(), {{"bot_token", kTgToken}}};
  ASSERT_TRUE(sender.send_text(
      instance, {"42", "**Identity**\n- work_dir: `a_b`", std::nullopt, std::nullopt}));
  const auto sent = f.requests(path("sendMessage"), 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = Json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(body["parse_mode"], "Markdown");
  // Double asterisks become single ones and an underscore outside code is escaped, since in legacy
  // Markdown it would open italics. Inside backticks the underscore stays as written.
  EXPECT_EQ(body["text"], "*Identity*\n- work\\_dir: `a_b`");

  f.reset();
  f.respond({{"path", path("sendMessage")},
             {"bodyContains", "Markdown"},
             {"times", 1},
             {"status", 400},
             {"json", {{"ok", false}, {"description", "Bad Request: can't parse entities"}}}});
  ASSERT_TRUE(sender.send_text(instance, {"42", "**a** `b", std::nullopt, std::nullopt}));
  const auto tries = f.requests(path("sendMessage"), 2);
  ASSERT_EQ(tries.size(), 2u);
  // The plain try does not resend the Markdown source: the paired asterisks are gone, while the
  // backtick that was never closed is kept as ordinary text.
  EXPECT_EQ(Json::parse(tries[1]["body"].get<std::string>())["text"], "a `b");
}

TEST_F(TelegramTest, TheMenuStopsAtTheFirstRefusal) {
  auto& f = fake();
  // The refusal meets each call, so the single request counted below shows that the second
  // language was not tried after the first failed.
  f.respond({{"path", path("setMyCommands")},
             {"status", 401},
             {"body", "{\"ok\":false,\"error_code\":401}"}});
  const auto registered = telegram::register_bot_commands(channels::http_client(), kTgToken);
  ASSERT_FALSE(registered);
  // The answer has no description, so its raw body is quoted after the status.
  EXPECT_EQ(registered.error(),
            "setMyCommands 401 Unauthorized: {\"ok\":false,\"error_code\":401}");
  EXPECT_EQ(f.requests(path("setMyCommands")).size(), 1u);
}

}  // namespace
}  // namespace vorrel::remote_im::testing
