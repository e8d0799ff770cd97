/*
 * Checks how WeCom messages come in and go out, from single functions up to running connectors.
 * Callbacks are first answered in memory against a fixed clock, then by a real webhook server on a
 * loopback port, whose connector runs on its own thread and shares a queue and a shutdown signal
 * with the test. Sends and the bot socket go to a local fake platform, which is reached through
 * environment variables that must be set before the call. A connector's result may be read only
 * after its thread has been joined.
 */
#include "remote_im/channels/wecom.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace vorrel::remote_im::channels::wecom {
namespace {

// Passed in as the current time, so the edges of the signature window can be hit to the second.
// The server tests use the real clock instead.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kToken = "tok";

// Options and secrets stay empty because the callback token is handed to answer_callback
// separately; the connector tests fill them in.
ChannelInstance instance() {
  ChannelInstance i;
  i.id = "wc1";
  i.channel = "wecom";
  return i;
}

// The payload is what the signature covers: the decoded echostr for a GET, the raw body for a
// POST. The extra part is only appended, so a row can leave out the echostr or send it
// percent-encoded without changing the signature.
std::string signed_query(std::string_view payload, std::int64_t stamp = kNow,
                         std::string extra = {}) {
  const std::string ts = std::to_string(stamp);
  return "msg_signature=" + callback_signature(kToken, ts, "nonce", payload) + "&timestamp=" + ts +
         "&nonce=nonce" + extra;
}

using Request = core::net::HttpRequest;

// Without a list of seen ids nothing is remembered between calls, so the tables can reuse one
// nonce.
CallbackAnswer ask(const Request& request, webhook::SeenIds* seen = nullptr) {
  return answer_callback(instance(), "/wecom/callback", kToken, request, kNow, seen);
}

Request get(const std::string& target) {
  return {"GET", target, {{"Host", "h"}}, {}};
}

Request post(const std::string& target, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  headers.emplace_back("Host", "h");
  return {"POST", target, std::move(headers), body};
}

// "404", or "200 " and the body.
std::string said(const CallbackAnswer& answer) {
  const auto& r = answer.response;
  // The body of a refusal is left out, so the tables pin its status and not its wording. An empty
  // 200 reads as "200 " with the blank.
  return std::to_string(r.status) + (r.status == 200 ? " " + r.body : "");
}

TEST(WecomCallbackTest, HexEncodingIsLowercaseHighHalfFirst) {
  // The length is given because the text begins with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(core::text::hex_encode_lower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(core::text::hex_encode_lower(""), "");
}

TEST(WecomCallbackTest, SignatureSortsTheFourTextsAndChecksTheWindow) {
  // sha1("1700000000" "abc" "nonce" "tok") — digits sort before the letters.
  const std::string sig = callback_signature("tok", "1700000000", "nonce", "abc");
  // The four texts are sorted before they are hashed, so the argument order makes no difference.
  EXPECT_EQ(sig, callback_signature("abc", "nonce", "1700000000", "tok"));
  // A SHA-1 digest has 20 bytes, two hex digits each.
  EXPECT_EQ(sig.size(), 40u);
  struct Case {
    std::int64_t offset;
    bool upper;
    bool ok;
  };
  // The window includes both ends: 300 s early or late passes and 301 s does not. A signature in
  // upper case is refused, because the digits are compared as written.
  for (const Case& c : {Case{0, false, true}, Case{300, false, true}, Case{-300, false, true},
                        Case{301, false, false}, Case{-301, false, false}, Case{0, true, false}}) {
    const std::string ts = std::to_string(static_cast<std::int64_t>(kNow) + c.offset);
    std::string s = callback_signature(kToken, ts, "n", "p");
    if (c.upper)
      for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(verify_callback(kToken, ts, "n", "p", s, std::nullopt, kNow), c.ok) << c.offset;
  }
  // An absent and a blank signature fail alike when there is no token to stand in for them.
  EXPECT_FALSE(verify_callback(kToken, "1", "n", "p", std::nullopt, std::nullopt, kNow));
  EXPECT_FALSE(verify_callback(kToken, "1", "n", "p", "  ", std::nullopt, kNow));
  // The token alone is enough, and then neither the signature nor the time window is applied: the
  // timestamp here is empty.
  EXPECT_TRUE(verify_callback(kToken, "", "", "", std::nullopt, std::string(kToken), kNow));
}

TEST(WecomCallbackTest, FixedAnswers) {
  struct Case {
    Request request;
    std::string response;
  };
  // The path is compared after decoding and without its trailing slashes, so %63 reads as "c". The
  // echostr is decoded before its signature is checked: "abc%2B1" is verified and answered as
  // "abc+1". An empty echostr is a valid question with an empty answer, while an absent one is a
  // bad request. A wrong path gives 404 even when the query is properly signed.
  const Case cases[] = {
      {get("/wecom/callback//?" + signed_query("abc+1", kNow, "&echostr=abc%2B1")), "200 abc+1"},
      {get("/wecom/%63allback?" + signed_query("", kNow, "&echostr=")), "200 "},
      {get("/wecom/callback?" + signed_query("")), "400"},
      {get("/other?" + signed_query("", kNow, "&echostr=")), "404"},
      {get("/wecom/callback?" + signed_query("x", kNow + 301, "&echostr=x")), "401"},
      {post("/wecom/callback", R"({"Content":"hi"})"), "401"},
      {post("/wecom/callback?" + signed_query("<xml/>"), "<xml/>"), "200 success"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(ask(c.request)), c.response) << c.request.target;
}

TEST(WecomCallbackTest, SignedOrTokenPostsBecomeRecords) {
  const std::string body = R"({"Content":"hi","FromUserName":"u1","MsgId":"m1"})";
  auto answer = ask(post("/wecom/callback?" + signed_query(body), body));
  EXPECT_EQ(said(answer), "200 success");
  ASSERT_TRUE(answer.message);
  EXPECT_EQ(answer.message->text, "hi");
  // The body names no chat, so the sender's id serves as the chat id of the private conversation.
  EXPECT_EQ(answer.message->chat_id, "u1");
  EXPECT_EQ(answer.message->sender_id, "u1");
  EXPECT_EQ(answer.message->message_id, "m1");
  EXPECT_EQ(answer.message->chat_type, "p2p");

  // The shorter keys text and from are read as well as the platform's Content and FromUserName.
  const std::string other = R"({"text":"hi","from":"u2"})";
  // The header token replaces the signature completely: this request has no query at all.
  auto by_token = ask(post("/wecom/callback", other, {{"X-Vorrel-WeCom-Token", "tok"}}));
  ASSERT_TRUE(by_token.message);
  EXPECT_EQ(by_token.message->sender_id, "u2");
  // A wrong header value does not spoil a valid signature.
  EXPECT_TRUE(
      ask(post("/wecom/callback?" + signed_query(other), other, {{"x-vorrel-wecom-token", "nope"}}))
          .message);
  // A token line in the body is not a header.
  const std::string sneaky = "{\"text\":\"hi\"}\nx-vorrel-wecom-token: tok";
  EXPECT_EQ(said(ask(post("/wecom/callback", sneaky))), "401");
  // "Content" that is not text is not replaced by "text".
  const std::string numeric = R"({"Content":5,"text":"hi"})";
  EXPECT_FALSE(ask(post("/wecom/callback?" + signed_query(numeric), numeric)).message);
}

TEST(WecomCallbackTest, ARepeatedCallbackIsAnsweredWithoutASecondRecord) {
  // The list has to outlive the single calls, since it is what links a repeated delivery to the
  // first one.
  webhook::SeenIds seen;
  const std::string body = R"({"Content":"hi","FromUserName":"u1","MsgId":"m1"})";
  const auto signed_post = post("/wecom/callback?" + signed_query(body), body);
  const auto first = ask(signed_post, &seen);
  EXPECT_TRUE(first.message);
  // The same signed request again (a retry, or a replay within the 300 s window).
  const auto again = ask(signed_post, &seen);
  // A repeat still gets the success answer, so the platform takes it as delivered; only the record
  // is held back.
  EXPECT_EQ(said(again), "200 success");
  EXPECT_FALSE(again.message);
  // The same message id under another nonce is the same delivery too.
  const std::string ts = std::to_string(kNow);
  // The nonce is part of the signed texts, so the signature must be computed anew or the request
  // would fail for that reason instead.
  const auto renonced =
      post("/wecom/callback?msg_signature=" + callback_signature(kToken, ts, "other", body) +
               "&timestamp=" + ts + "&nonce=other",
           body);
  EXPECT_FALSE(ask(renonced, &seen).message);
  // A new message, under its own nonce, is taken.
  const std::string next = R"({"Content":"next","FromUserName":"u1","MsgId":"m2"})";
  EXPECT_TRUE(
      ask(post("/wecom/callback?msg_signature=" + callback_signature(kToken, ts, "fresh", next) +
                   "&timestamp=" + ts + "&nonce=fresh",
               next),
          &seen)
          .message);
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wecom

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "remote_im/channels/imfake.hpp"
#include "remote_im/files.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::remote_im::channels::wecom {
namespace {

// Port 0 lets the kernel choose an unused port, and getsockname tells which one it was. The socket
// is closed before returning so that the server under test can bind the number itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel reports the port in network byte order.
  return ntohs(a.sin_port);
}

// Sends the request in the given pieces and reads the answer to the end.
std::string exchange(int port, const std::vector<std::string>& pieces) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)vorrel::testing::eventually([&] {
    // The server starts on another thread, so early attempts may be refused. The socket is
    // replaced after a failure because POSIX leaves its state unspecified once connect has failed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    ::close(fd);
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return false;
  });
  // MSG_NOSIGNAL keeps the test process alive when the server has already closed the connection,
  // which would otherwise raise SIGPIPE.
  for (const auto& piece : pieces) {
    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    // The pause makes it likely that the pieces reach the server in separate reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string out;
  char buffer[4096];
  // The loop ends when the server closes the connection, which is why requests that would
  // otherwise be kept open ask for Connection: close.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

// The connector gets run_ as its argument, while the queue and the shutdown signal in it are
// shared pointers, so the test and the thread work on the same objects.
class WecomConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = vorrel::testing::make_temp_dir("vorrel-wecom-");
    // Must be set before the channels file is saved below, so that the file goes into the
    // temporary home.
    env_.set("VORREL_APP_HOME", home_.string());
    port_ = free_port();
    ChannelInstanceDto entry;
    entry.id = "wc1";
    entry.channel = "wecom";
    entry.name = "WeCom";
    entry.enabled = true;
    entry.has_credentials = true;
    // Starts as connected so that the change to configured can be seen.
    entry.status = "connected";
    ASSERT_TRUE(save_channels_file({entry}));
    run_.instance = instance();
    // The mode has blanks around it and the port is given as text; both forms must be accepted.
    run_.instance.options = {{"connect_mode", " webhook "}, {"port", std::to_string(port_)}};
    run_.instance.secrets = {{"callback_token", "tok"}};
    run_.channel = "wecom";
    run_.inbound = std::make_shared<InboundQueue>(8);
    run_.shutdown = stop_;
  }
  // Also runs after a failed assertion. The signal has to come first, or the join would wait for
  // ever, and a thread that is still joinable would end the process when it is destroyed. A test
  // that has joined already is skipped by the check.
  void TearDown() override {
    stop_->fire();
    if (connector_.joinable()) connector_.join();
  }
  void start() {
    // The result is written on the connector's thread, so it may be read only after a join.
    connector_ = std::thread([this] { ended_ = run_ws_or_webhook(run_); });
  }
  std::filesystem::path home_;
  vorrel::testing::ScopedEnv env_;
  int port_ = 0;
  ConnectorRun run_;
  std::shared_ptr<ShutdownSignal> stop_ = std::make_shared<ShutdownSignal>();
  std::thread connector_;
  std::optional<std::expected<void, std::string>> ended_;
};

TEST_F(WecomConnectorTest, LoopbackServerAnswersSignedCallbacksAndLeavesTheNote) {
  start();
  const std::string body = R"({"Content":"hi","FromUserName":"u1","MsgId":"m1"})";
  // The server checks the window against the system clock, so the fixed time used above would be
  // refused.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string ts = std::to_string(now);
  const std::string head =
      "POST /wecom/callback?msg_signature=" + callback_signature("tok", ts, "n", body) +
      "&timestamp=" + ts +
      "&nonce=n HTTP/1.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  // The body arrives in a second segment and is still read.
  EXPECT_TRUE(exchange(port_, {head, body}).ends_with("\r\n\r\nsuccess"));
  // Waits on the same queue the connector writes to.
  auto message = run_.inbound->pop();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hi");
  EXPECT_EQ(message->sender_id, "u1");
  // The same callback again is answered and makes no second record.
  EXPECT_TRUE(exchange(port_, {head + body}).ends_with("\r\n\r\nsuccess"));
  EXPECT_TRUE(exchange(port_, {"GET /elsewhere HTTP/1.1\r\nConnection: close\r\n\r\n"})
                  .starts_with("HTTP/1.1 404"));
  // The request announces 2000000 bytes and sends none, so the refusal has to come from the header
  // alone, without waiting for a body.
  EXPECT_TRUE(exchange(port_, {"POST /wecom/callback HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"})
                  .starts_with("HTTP/1.1 413"));
  auto list = load_channels_file();
  ASSERT_EQ(list.size(), 1u);
  // The note about the loopback address is kept in last_error although nothing failed; the status
  // beside it is configured, not error.
  EXPECT_EQ(list[0].last_error, std::string(kLoopbackNote));
  EXPECT_EQ(list[0].status, "configured");
  stop_->fire();
  connector_.join();
  ASSERT_TRUE(ended_ && *ended_);
  // Closing the queue makes the next pop return at once when it is empty. That shows the repeated
  // callback left no second message.
  run_.inbound->close();
  EXPECT_FALSE(run_.inbound->pop());
}

TEST_F(WecomConnectorTest, SettingsAndModes) {
  struct Case {
    core::json::Json options;
    std::map<std::string, std::string> secrets;
    std::uint16_t port;
    bool external;
  };
  // A port given as text must lie within range, else the default 8081 is used: "-1" and "65536"
  // both fall back. A port given as a number keeps its low 16 bits, so 70000 becomes 70000 - 65536
  // = 4464. An unusable port among the secrets does not displace the one in the options. External
  // access needs a real boolean; the text "true" leaves it off.
  const Case cases[] = {
      {{{"port", "+8082"}}, {}, 8082, false},
      {{{"port", 9000}}, {}, 9000, false},
      {{{"port", "-1"}}, {}, 8081, false},
      {{{"port", "65536"}}, {}, 8081, false},
      {{{"port", 9000}}, {{"port", "abc"}}, 9000, false},
      {{{"port", 70000}}, {}, 4464, false},
      {{{"allow_external", "true"}}, {}, 8081, false},
      {{{"allowExternal", true}}, {}, 8081, true},
  };
  for (const auto& c : cases) {
    ChannelInstance i = instance();
    i.options = c.options;
    i.secrets = c.secrets;
    auto s = webhook_settings(i);
    EXPECT_EQ(s.port, c.port) << c.options;
    EXPECT_EQ(s.allow_external, c.external) << c.options;
  }
  // "Webhook" is not "webhook": the websocket mode wants its bot id.
  ConnectorRun ws = run_;
  ws.instance.options = {{"connect_mode", "Webhook"}};
  EXPECT_EQ(run_ws_or_webhook(ws).error(), "wecom ws: missing bot_id");
  ConnectorRun no_token = run_;
  // A callback token of blanks counts as missing, so the server does not start without a way to
  // check its callers.
  no_token.instance.secrets = {{"callback_token", "  "}};
  EXPECT_TRUE(
      run_ws_or_webhook(no_token).error().starts_with("wecom webhook: missing callback_token"));
}

// Sends go over TLS to the local fake, so the client needs both its base address and its CA file.
// The variables are the later member and so are destroyed before the fake is.
class WecomSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VORREL_REMOTE_IM_BASE_WECOM", fake_.base_url());
    env_.set("VORREL_REMOTE_IM_CA_FILE", fake_.ca_path().string());
  }
  remote_im::testing::ImFake fake_{{{"wecom"}}};
  vorrel::testing::ScopedEnv env_;
};

TEST_F(WecomSendTest, WebhookOrApplicationMessage) {
  // A webhook setting is a complete address and is enough by itself; no token is fetched for it.
  ASSERT_TRUE(send_text({{"webhook", fake_.base_url() + "/cgi-bin/webhook/send?key=k"}}, "u", "a"));
  ASSERT_TRUE(
      send_text({{"corp_id", "c"}, {"corp_secret", "s"}, {"agent_id", "42"}}, "u1", "pong"));
  auto sends = fake_.requests("/cgi-bin/message/send");
  // The robot message went to another path, so only the application message is counted here.
  ASSERT_EQ(sends.size(), 1u);
  auto body = core::json::Json::parse(sends[0]["body"].get<std::string>());
  // The agent id is stored as text and must go out as a number.
  EXPECT_EQ(body["agentid"], 42);
  EXPECT_EQ(body["touser"], "u1");
  EXPECT_EQ(body["text"]["content"], "pong");
  // This token is not among the settings, so it must have been fetched before the message was
  // sent.
  EXPECT_EQ(sends[0]["query"]["access_token"], "wt");
  // The bot id and secret belong to the socket mode and cannot be used for sending.
  EXPECT_EQ(send_text({{"bot_id", "b"}, {"bot_secret", "s"}}, "u", "x").error(),
            "wecom: no webhook or corp_id/corp_secret to send with");
  // The token request can fail inside a 200 answer too. Without a token the send stops there.
  fake_.respond({{"path", "/cgi-bin/gettoken"}, {"times", 1}, {"json", {{"errcode", 40013}}}});
  EXPECT_EQ(send_text({{"corp_id", "c"}, {"corp_secret", "s"}}, "u", "x").error(),
            "no access_token");
}

// The platform refuses a text of more than 2048 bytes: a long reply (Chinese takes 3 bytes a
// character) goes out as pieces within the limit, in order, cut after a line where it can.
TEST_F(WecomSendTest, ALongTextGoesOutInPiecesWithinTheLimit) {
  std::string chinese;
  // A piece holds at most 682 of these characters, 682 * 3 = 2046 bytes, because a further one
  // would need 2049.
  for (int i = 0; i < 1000; ++i) chinese += "\xE5\xAD\x97";  // 3000 bytes
  // The whole is 3001 bytes. A cut at the limit would fall among the b's, so the cut after the
  // line can be told apart from it.
  const std::string lines = std::string(1500, 'a') + "\n" + std::string(1500, 'b');
  struct Case {
    std::string name;
    std::map<std::string, std::string> secrets;
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"application, Chinese",
       {{"corp_id", "c"}, {"corp_secret", "s"}},
       "/cgi-bin/message/send",
       chinese},
      {"application, lines",
       {{"corp_id", "c"}, {"corp_secret", "s"}},
       "/cgi-bin/message/send",
       lines},
      {"robot, Chinese",
       {{"webhook", fake_.base_url() + "/cgi-bin/webhook/send?key=k"}},
       "/cgi-bin/webhook/send",
       chinese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows use the same path, so the requests of the row before must be forgotten first.
    fake_.reset();
    const auto sent = send_text(c.secrets, "u1", c.text);
    ASSERT_TRUE(sent) << sent.error();
    const auto posts = fake_.requests(c.path, 2, std::chrono::seconds(5));
    ASSERT_GE(posts.size(), 2u) << "one message would be refused";
    std::string joined;
    for (const auto& post : posts) {
      const auto content =
          core::json::Json::parse(post["body"].get<std::string>())["text"]["content"]
              .get<std::string>();
      EXPECT_LE(content.size(), kMaxTextBytes);
      // A cut in the middle of a three-byte character would leave both neighbouring pieces
      // invalid.
      EXPECT_TRUE(core::text::is_valid_utf8(content));
      joined += content;
    }
    // The pieces are joined with nothing between them, so the line break at a cut must stay in one
    // of them.
    EXPECT_EQ(joined, c.text) << "nothing lost, nothing reordered";
    if (c.path == "/cgi-bin/message/send") {
      EXPECT_EQ(fake_.requests("/cgi-bin/gettoken").size(), 1u) << "one token serves every piece";
    }
    if (c.text == lines) {
      ASSERT_EQ(posts.size(), 2u);
      // The first piece is 1501 bytes long: the line and its break, which stays at the end of the
      // piece.
      EXPECT_EQ(core::json::Json::parse(posts[0]["body"].get<std::string>())["text"]["content"],
                std::string(1500, 'a') + "\n")
          << "the cut falls after the line";
    }
  }

  // A refused piece is the send's failure, and nothing after it goes out.
  fake_.reset();
  // Only the second piece contains b's, so the first is accepted and the refusal falls in the
  // middle of the send.
  fake_.respond({{"path", "/cgi-bin/message/send"},
                 {"bodyContains", "bbb"},
                 {"json", {{"errcode", 45009}, {"errmsg", "api freq out of limit"}}}});
  // Without a line break the cuts fall at the limit: 2048, 2048 and 1 byte, three pieces.
  const std::string three = std::string(2048, 'a') + std::string(2048, 'b') + "c";
  outbound::PieceProgress progress;
  EXPECT_EQ(send_text({{"corp_id", "c"}, {"corp_secret", "s"}}, "u1", three, &progress).error(),
            "wecom send: errcode 45009: api freq out of limit");
  // Asks for three requests and waits a second, so a third piece sent by mistake would be noticed.
  EXPECT_EQ(fake_.requests("/cgi-bin/message/send", 3, std::chrono::seconds(1)).size(), 2u);
  EXPECT_EQ(progress.sent, 1u) << "the first piece went out";

  // The next try (to another chat) begins at the refused piece.
  fake_.reset();
  // The skip counts pieces, not bytes. It fits only if the same text is passed again, as the
  // pieces are cut anew from it.
  progress.skip = progress.sent;
  ASSERT_TRUE(send_text({{"webhook", fake_.base_url() + "/cgi-bin/webhook/send?key=k"}}, "u1",
                        three, &progress));
  const auto rest = fake_.requests("/cgi-bin/webhook/send", 3, std::chrono::seconds(1));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(core::json::Json::parse(rest[0]["body"].get<std::string>())["text"]["content"],
            std::string(2048, 'b'));
  // The skipped piece is counted too: 1 skipped and 2 posted make 3.
  EXPECT_EQ(progress.sent, 3u);
}

// WeCom answers 200 whether or not the message went out; the result code is in the body.
TEST_F(WecomSendTest, ARefusalInsideASuccessfulAnswerIsAFailure) {
  const std::map<std::string, std::string> webhook = {
      {"webhook", fake_.base_url() + "/cgi-bin/webhook/send?key=k"}};
  const std::map<std::string, std::string> app = {{"corp_id", "c"}, {"corp_secret", "s"}};
  struct Case {
    const std::map<std::string, std::string>* secrets;
    std::string path;
    core::json::Json answer;
    std::optional<std::string> failure;  // none: success
  };
  // The error names the kind of send, the code and the message. An address in the message is cut
  // off together with what follows it, so that text ends at "at". A missing errmsg leaves just the
  // code, and code 0 or no code at all is success.
  const std::vector<Case> cases = {
      {&app,
       "/cgi-bin/message/send",
       {{"errcode", 60020}, {"errmsg", "not allow to access from your ip"}},
       "wecom send: errcode 60020: not allow to access from your ip"},
      {&webhook,
       "/cgi-bin/webhook/send",
       {{"errcode", 93000},
        {"errmsg", "invalid webhook url, more info at https://wecom.example/query?e=93000"}},
       "wecom webhook: errcode 93000: invalid webhook url, more info at"},
      {&webhook, "/cgi-bin/webhook/send", {{"errcode", 45009}}, "wecom webhook: errcode 45009"},
      {&app, "/cgi-bin/message/send", {{"errcode", 0}, {"errmsg", "ok"}}, std::nullopt},
      {&webhook, "/cgi-bin/webhook/send", {{"errmsg", "ok"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The answer is used once, so a row cannot leave its refusal to the next.
    fake_.respond({{"path", c.path}, {"times", 1}, {"json", c.answer}});
    const auto sent = send_text(*c.secrets, "u1", "pong");
    if (c.failure) {
      ASSERT_FALSE(sent) << c.answer.dump();
      EXPECT_EQ(sent.error(), *c.failure);
    } else {
      EXPECT_TRUE(sent) << c.answer.dump() << ": " << (sent ? "" : sent.error());
    }
  }
  fake_.respond({{"path", "/cgi-bin/message/send"}, {"times", 1}, {"body", "not json"}});
  EXPECT_TRUE(send_text(app, "u1", "pong")) << "a 200 without a result code is success";
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wecom

namespace vorrel::remote_im::channels::wecom {
namespace {

TEST(WecomSocketTest, FramesToRecords) {
  struct Case {
    std::string frame;
    std::optional<std::string> text;
    std::string chat, sender, id;
  };
  // Without a chatid the chat is the sender's own. The user id is read under both spellings,
  // userid and user_id, and a missing msgid gives an empty id. When text holds a content that is
  // not text, the outer content is not used in its place.
  const Case cases[] = {
      {R"({"text":{"content":"hi"},"from":{"userid":"u1"},"msgid":"m1"})", "hi", "u1", "u1", "m1"},
      {R"({"content":"hi","chatid":"g1","from":{"user_id":"u2"}})", "hi", "g1", "u2", ""},
      {R"({"text":{"content":5},"content":"hi"})", std::nullopt, "", "", ""},
      {R"({"text":{"content":""}})", std::nullopt, "", "", ""},
      {"not json", std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = socket_message(instance(), c.frame);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.frame;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->chat_id, c.chat);
    EXPECT_EQ(got->sender_id, c.sender);
    EXPECT_EQ(got->message_id, c.id);
  }
}

TEST_F(WecomSendTest, AiBotSocketAuthenticatesAndDelivers) {
  // The socket has a base variable of its own, separate from the one used for sends.
  env_.set("VORREL_REMOTE_IM_BASE_WECOM_WS", fake_.ws_url());
  ConnectorRun run;
  run.instance = instance();
  run.instance.secrets = {{"bot_id", "b1"}, {"bot_secret", "s1"}};
  run.channel = "wecom";
  run.inbound = std::make_shared<InboundQueue>(8);
  auto stop = std::make_shared<ShutdownSignal>();
  run.shutdown = stop;
  std::optional<std::expected<void, std::string>> ended;
  // The thread works on local variables by reference, so it has to be joined before the test
  // returns.
  std::thread connector([&] { ended = run_ws_or_webhook(run); });
  auto sockets = fake_.sockets(1, std::chrono::seconds(20));
  ASSERT_EQ(sockets.size(), 1u);
  // The credentials go out twice, in the query of the connection and again in the first frame.
  EXPECT_EQ(sockets[0]["target"], "/?bot_id=b1&bot_secret=s1");
  auto auth = fake_.records("ws-in", 1, std::chrono::seconds(10));
  ASSERT_EQ(auth.size(), 1u);
  // Compared as exact text, which relies on the JSON object writing its keys in alphabetical
  // order.
  EXPECT_EQ(auth[0]["text"], R"({"bot_id":"b1","bot_secret":"s1","cmd":"auth"})");
  // Pushed only after the authentication frame was seen, so the order matches that of a real
  // session.
  fake_.push({{"text", R"({"text":{"content":"hi"},"from":{"userid":"u1"},"msgid":"m1"})"}});
  auto message = run.inbound->pop();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "hi");
  stop->fire();
  connector.join();
  // The first test shows that the connector has returned, the second that it ended without an
  // error after the stop.
  ASSERT_TRUE(ended && *ended);
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wecom
