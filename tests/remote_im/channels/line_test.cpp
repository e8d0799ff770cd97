// LINE: the listener's settings, the signature check and the webhook served over a real socket,
// and the push sender.
#include "remote_im/channels/line.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/logging.hpp"
#include "remote_im/channels/channel_fixture.hpp"
#include "remote_im/channels/runtime.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;
namespace line = channels::line;

// Both the default key of sign() and the secret start() gives the connector, so a plain sign(body)
// is accepted by the server under test.
constexpr const char* kSecret = "line-channel-secret";

// Base64 of the HMAC-SHA256 over the exact body bytes. Any change to the body after signing makes
// the signature wrong.
std::string sign(std::string_view body, std::string_view secret = kSecret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &size);
  // 32 digest bytes encode to 44 characters, and EVP_EncodeBlock adds a NUL, so it writes 45
  // bytes. The buffer of 64 holds that, and the resize to the returned 44 drops the NUL.
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      digest, static_cast<int>(size))));
  return out;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that the server can bind the number.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Sends `pieces` one after another (with a pause between them) and reads the answer to its end.
std::string exchange(int port, const std::vector<std::string>& pieces) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nothing when nobody listens: a server that is starting is waited for by retrying the whole
  // exchange.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  // The pause makes the pieces likely to arrive as separate reads, which is how the tests cover a
  // body that comes after its headers. MSG_NOSIGNAL keeps a peer that has already closed from
  // killing the test with SIGPIPE.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(150ms);
    (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  // Bounds each read, so a server that neither answers nor closes ends the loop after 15 s instead
  // of hanging the test.
  timeval tv{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  char buffer[4096];
  // Zero means the server closed and a negative value means a timeout or an error; either way what
  // was read so far is returned. The requests ask for "Connection: close" so that the end comes
  // promptly.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// "404" and the like, then the body: what an answer says, whatever headers it carries.
std::string said(std::string_view answer) {
  // The status code sits at offset 9, right after "HTTP/1.1 ", hence the minimum of 12 characters.
  // The "OK" in "200 OK" is the body, not the reason phrase: an empty body gives just "200".
  // Anything else, the empty string included, comes back unchanged.
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return std::string(answer);
  const auto split = answer.find("\r\n\r\n");
  const auto body = split == std::string_view::npos ? std::string_view() : answer.substr(split + 4);
  return std::string(answer.substr(9, 3)) + (body.empty() ? "" : " " + std::string(body));
}

// Opens a connection and sends nothing.
int silent_connection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded but the descriptor is still returned; the caller closes it.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Without a signature the header is left out altogether. Content-Length is taken from the body, so
// a test that wants them to disagree has to edit the result.
std::string request(std::string_view target, std::string_view body,
                    std::optional<std::string> signature,
                    std::string_view header_name = "X-Line-Signature") {
  std::string out =
      "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  // The extra spaces around the value are deliberate: the server has to trim them before
  // comparing.
  if (signature) out += std::string(header_name) + ":  " + *signature + "  \r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n";
  return out + std::string(body);
}

TEST(LineSettings, PortAndExternalAccess) {
  struct PortCase {
    std::map<std::string, std::string> secrets;
    Json options;
    int port;
  };
  // A usable secret wins and may carry a plus sign; "abc" falls through to the option. Numbers
  // beyond 16 bits wrap instead of falling back: 70000 - 65536 = 4464, and 65536 becomes 0. With
  // neither given the port is 8081.
  const std::vector<PortCase> ports = {{{{"port", "+9000"}}, Json::object(), 9000},
                                       {{{"port", "abc"}}, Json{{"port", 9001}}, 9001},
                                       {{}, Json{{"port", 70000}}, 4464},
                                       {{}, Json{{"port", 65536}}, 0},
                                       {{}, Json::object(), 8081}};
  for (const auto& c : ports)
    EXPECT_EQ(line::listen_port(c.secrets, c.options), c.port) << c.options.dump();
  struct ExternalCase {
    Json options;
    bool external;
  };
  // Only a JSON true counts, not the string "true". The snake_case key decides whenever it is
  // present: with "x" there, a true allowExternal is not consulted.
  const std::vector<ExternalCase> external = {
      {Json{{"allow_external", true}}, true},
      {Json{{"allow_external", "true"}}, false},
      {Json{{"allowExternal", true}}, true},
      {Json{{"allow_external", "x"}, {"allowExternal", true}}, false},
      {Json::object(), false}};
  for (const auto& c : external)
    EXPECT_EQ(line::allow_external(c.options), c.external) << c.options.dump();
}

TEST(LineSettings, SignatureCheck) {
  const std::string body = R"({"events":[]})";
  auto wrong = sign(body);
  // Picks a letter that differs from the one present, so the altered signature can never equal the
  // right one. Length and alphabet stay valid, which leaves the comparison itself to reject it.
  wrong[3] = wrong[3] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(line::verify_signature(kSecret, body, sign(body)));
  EXPECT_TRUE(line::verify_signature(kSecret, body, "  " + sign(body) + " "));
  EXPECT_FALSE(line::verify_signature(kSecret, body, wrong));
  EXPECT_FALSE(line::verify_signature(kSecret, body, sign(body, "other")));
  EXPECT_FALSE(line::verify_signature(kSecret, body, "   "));
  EXPECT_FALSE(line::verify_signature(kSecret, body, std::nullopt));
}

class LineTest : public ChannelTest {
 protected:
  // Any "port" in `options` is overwritten with a free one. The probe asks for an unrelated path,
  // since any non-empty answer proves the server is up and nothing is delivered by it.
  int start(Json options = Json::object()) {
    port_ = free_port();
    options["port"] = port_;
    run_connector(
        line::run_webhook_server,
        make_instance("line-1", "line",
                      {{"channel_secret", kSecret}, {"channel_access_token", "tok"}}, options));
    // Ready once it answers.
    (void)vorrel::testing::eventually(
        [&] { return !exchange(port_, {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"}).empty(); });
    return port_;
  }
  int port_ = 0;
};

TEST_F(LineTest, TheWebhookAnswersByPathAndSignature) {
  store({instance("line-1", "line", "*")}, {{"line-1", {{"channel_secret", kSecret}}}});
  // Created before the server starts, so the signature warnings counted below all fall within it.
  logging::Capture logs;
  const int port = start();
  // Four events, of which two are text messages. The follow and the sticker must be skipped
  // without stopping the ones behind them, and the last event has neither source nor reply token.
  const std::string body =
      R"({"events":[{"type":"message","replyToken":"r1","source":{"userId":"U1"},"message":{"type":"text","text":" hi "}},)"
      R"({"type":"follow","source":{"userId":"U2"}},{"type":"message","message":{"type":"sticker"}},)"
      R"({"type":"message","message":{"type":"text","text":"second"}}]})";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string answer;
  };
  // Trailing slash, query string and upper-case header name must all still match the webhook.
  const auto full = request("/line/callback/?x=1", body, sign(body), "X-LINE-SIGNATURE");
  // The +4 steps over the blank line, so the first piece holds all the headers and the second the
  // whole body.
  const auto split_at = full.find("\r\n\r\n") + 4;
  std::string large = request("/line/callback", "", sign(""));
  // 17 is the length of "Content-Length: 0". Only the announced size grows and no body follows, so
  // the 413 must be decided from the header alone.
  large.replace(large.find("Content-Length: 0"), 17, "Content-Length: 2000000");
  const std::vector<Case> cases = {
      {"signed, body in a second segment",
       {full.substr(0, split_at), full.substr(split_at)},
       "200 OK"},
      {"signed empty object", {request("/line/callback", "{}", sign("{}"))}, "200 OK"},
      {"bad signature", {request("/line/callback", body, sign(body, "other"))}, "401"},
      {"no signature", {request("/line/callback", body, std::nullopt)}, "401"},
      {"signature only in the body",
       {request("/line/callback", "X-Line-Signature: " + sign("{}"), std::nullopt)},
       "401"},
      {"path only in the body",
       {request("/other", "/line/callback", sign("/line/callback"))},
       "404"},
      {"too large", {large}, "413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a prefix, so a case expecting "401" accepts any body after the code, while "200
    // OK" checks the body's start too.
    EXPECT_EQ(said(exchange(port, c.pieces)).substr(0, c.answer.size()), c.answer);
  }
  // Both come from the first case: the other accepted request is an empty object without events,
  // and the refused ones must deliver nothing.
  const auto got = received(2);
  ASSERT_EQ(got.size(), 2u);
  // The surrounding spaces survive; the text is passed on untrimmed.
  EXPECT_EQ(got[0].text, " hi ");
  EXPECT_EQ(got[0].message_id, "r1");
  EXPECT_EQ(got[0].chat_id, "U1");
  EXPECT_EQ(got[0].sender_id, "U1");
  EXPECT_EQ(got[0].chat_type, "p2p");
  EXPECT_EQ(got[1].text, "second");
  // Missing fields become empty strings and do not drop the message.
  EXPECT_EQ(got[1].chat_id, "");
  EXPECT_EQ(got[1].message_id, "");
  // The wrong signature, the absent one and the one placed in the body. The 404 and 413 cases must
  // not log this line.
  EXPECT_EQ(logs.count("line: bad or missing X-Line-Signature"), 3u);
  EXPECT_EQ(load_channels_file()[0].status, "configured");

  // After the stop the port is closed.
  ASSERT_TRUE(stop_connector());
  EXPECT_EQ(exchange(port, {request("/line/callback", "{}", sign("{}"))}), "");
}

// The ids derive from `id`: "e1" gives the reply token "r-e1" and the message id "m-e1". `stamp`
// is in milliseconds since the Unix epoch, as from now_ms().
std::string event(std::string_view id, std::string_view text, std::int64_t stamp) {
  return Json{
      {"type", "message"},
      {"webhookEventId", id},
      {"timestamp", stamp},
      {"replyToken", std::string("r-") + std::string(id)},
      {"source", {{"userId", "U1"}}},
      {"message", {{"type", "text"}, {"id", std::string("m-") + std::string(id)}, {"text", text}}}}
      .dump();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(LineTest, ADeliveryIsTakenOnceAndAStaleOneNever) {
  store({instance("line-1", "line", "*")}, {{"line-1", {{"channel_secret", kSecret}}}});
  const int port = start();
  const auto body = [](std::string events) { return R"({"events":[)" + events + "]}"; };
  const auto first = body(event("e1", "first", now_ms()));
  // 20 minutes is 1,200,000 ms. This and the next body show that a timestamp too far off is
  // dropped in either direction.
  const auto stale = body(event("e2", "stale", now_ms() - 20 * 60 * 1000));
  const auto future = body(event("e3", "future", now_ms() + 20 * 60 * 1000));
  const auto last = body(event("e4", "last", now_ms()));
  // `first` goes out twice with the same event id. All five posts are answered 200 although only
  // two messages come through: a dropped delivery is still acknowledged.
  for (const auto& b : {first, first, stale, future, last})
    EXPECT_EQ(said(exchange(port, {request("/line/callback", b, sign(b))})), "200 OK");
  // The last one's arrival shows that everything before it was handled.
  const auto got = received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "first");
  EXPECT_EQ(got[1].text, "last");
}

TEST_F(LineTest, SilentConnectionsPastTheCapAreRefused) {
  const int port = start();
  std::vector<int> silent;
  // Each of these holds a place without sending a byte, so the cap must count connections and not
  // requests.
  for (std::size_t i = 0; i < channels::webhook::kMaxConnections; ++i)
    silent.push_back(silent_connection(port));
  const int over = silent_connection(port);
  timeval tv{15, 0};
  ::setsockopt(over, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Nothing was sent on this connection, so the refusal has to come unasked. It is read until the
  // server closes.
  std::string refusal;
  char buffer[512];
  for (ssize_t n; (n = ::recv(over, buffer, sizeof buffer, 0)) > 0;)
    refusal.append(buffer, static_cast<std::size_t>(n));
  ::close(over);
  EXPECT_EQ(said(refusal), "503");
  for (const int fd : silent) ::close(fd);
  // The freed places take requests again.
  std::string answer;
  (void)vorrel::testing::eventually([&] {
    // Retried because the server may need a moment to notice that the silent connections are gone.
    answer = said(exchange(port, {request("/line/callback", "{}", sign("{}"))}));
    return answer == "200 OK";
  });
  EXPECT_EQ(answer, "200 OK");
}

TEST_F(LineTest, APortInUseEndsTheConnectorWithTheBindError) {
  const int port = start();
  auto second =
      make_instance("line-2", "line", {{"channel_secret", kSecret}, {"channel_access_token", "t"}},
                    Json{{"port", port}});
  // A queue and a signal of its own, and the signal is never fired. The call below runs on the
  // test's thread, so the connector has to return by itself when the bind fails.
  channels::ConnectorRun run{second, "line", std::make_shared<InboundQueue>(),
                             std::make_shared<ShutdownSignal>()};
  const auto ended = line::run_webhook_server(run);
  ASSERT_FALSE(ended);
  // Only the prefix is compared, because the rest explains why the bind failed and can differ
  // between systems.
  EXPECT_TRUE(ended.error().starts_with("line bind " + std::to_string(port) + ": "))
      << ended.error();
}

TEST_F(LineTest, PushFailuresCarryTheAnswerBody) {
  auto& f = start_fake({"line"}, {"LINE"}, {{"line", {{"token", "good"}}}});
  const auto sender = line::sender();
  ASSERT_TRUE(sender.send_text({"line", Json::object(), {{"channel_access_token", "good"}}},
                               {"U1", "hello", {}, {}}));
  const auto pushes = f.requests("/v2/bot/message/push");
  ASSERT_EQ(pushes.size(), 1u);
  // The fake records the body as a string, so it is parsed before comparing, which makes key order
  // irrelevant.
  EXPECT_EQ(
      Json::parse(pushes[0]["body"].get<std::string>()),
      (Json{{"to", "U1"}, {"messages", Json::array({{{"type", "text"}, {"text", "hello"}}})}}));
  // Has to be queued before the second push, which then gets this 400. The R"x( delimiter is
  // needed because the text contains )" after "error(s", which would end a plain raw string.
  f.respond({{"path", "/v2/bot/message/push"},
             {"status", 400},
             {"body", R"x({"message":"The request body has 1 error(s)"})x"}});
  const auto refused = sender.send_text(
      {"line", Json::object(), {{"channel_access_token", "good"}}}, {"U1", "x", {}, {}});
  ASSERT_FALSE(refused);
  // The answer body follows the prefix word for word, still as JSON.
  EXPECT_EQ(refused.error(),
            R"x(line push failed: {"message":"The request body has 1 error(s)"})x");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
