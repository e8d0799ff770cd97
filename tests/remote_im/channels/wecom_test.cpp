#include "remote_im/channels/wecom.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace vorrel::remote_im::channels::wecom {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::string_view kToken = "tok";

ChannelInstance instance() {
  ChannelInstance i;
  i.id = "wc1";
  i.channel = "wecom";
  return i;
}

std::string signed_query(std::string_view payload, std::int64_t stamp = kNow,
                         std::string extra = {}) {
  const std::string ts = std::to_string(stamp);
  return "msg_signature=" + callback_signature(kToken, ts, "nonce", payload) + "&timestamp=" + ts +
         "&nonce=nonce" + extra;
}

CallbackAnswer ask(const std::string& request) {
  return answer_callback(instance(), "/wecom/callback", kToken, request, kNow);
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

std::string post(const std::string& target, const std::string& body, std::string headers = {}) {
  return "POST " + target + " HTTP/1.1\r\nHost: h\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WecomCallbackTest, HexEncodingIsLowercaseHighHalfFirst) {
  EXPECT_EQ(core::text::hex_encode_lower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(core::text::hex_encode_lower(""), "");
}

TEST(WecomCallbackTest, SignatureSortsTheFourTextsAndChecksTheWindow) {
  // sha1("1700000000" "abc" "nonce" "tok") — digits sort before the letters.
  const std::string sig = callback_signature("tok", "1700000000", "nonce", "abc");
  EXPECT_EQ(sig, callback_signature("abc", "nonce", "1700000000", "tok"));
  EXPECT_EQ(sig.size(), 40u);
  struct Case {
    std::int64_t offset;
    bool upper;
    bool ok;
  };
  for (const Case& c : {Case{0, false, true}, Case{300, false, true}, Case{-300, false, true},
                        Case{301, false, false}, Case{-301, false, false}, Case{0, true, false}}) {
    const std::string ts = std::to_string(static_cast<std::int64_t>(kNow) + c.offset);
    std::string s = callback_signature(kToken, ts, "n", "p");
    if (c.upper)
      for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(verify_callback(kToken, ts, "n", "p", s, std::nullopt, kNow), c.ok) << c.offset;
  }
  EXPECT_FALSE(verify_callback(kToken, "1", "n", "p", std::nullopt, std::nullopt, kNow));
  EXPECT_FALSE(verify_callback(kToken, "1", "n", "p", "  ", std::nullopt, kNow));
  EXPECT_TRUE(verify_callback(kToken, "", "", "", std::nullopt, std::string(kToken), kNow));
}

TEST(WecomCallbackTest, FixedAnswers) {
  struct Case {
    std::string request;
    std::string response;
  };
  const Case cases[] = {
      {get("/wecom/callback//?" + signed_query("abc+1", kNow, "&echostr=abc%2B1")),
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc+1"},
      {get("/wecom/%63allback?" + signed_query("", kNow, "&echostr=")),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {get("/wecom/callback?" + signed_query("")), std::string(kBadRequest)},
      {get("/other?" + signed_query("", kNow, "&echostr=")), std::string(kNotFound)},
      {get("/wecom/callback?" + signed_query("x", kNow + 301, "&echostr=x")),
       std::string(kUnauthorized)},
      {post("/wecom/callback", R"({"Content":"hi"})"), std::string(kUnauthorized)},
      {post("/wecom/callback?" + signed_query("<xml/>"), "<xml/>"), std::string(kSuccess)},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request).response, c.response) << c.request;
  EXPECT_EQ(kNotFound, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST(WecomCallbackTest, SignedOrTokenPostsBecomeRecords) {
  const std::string body = R"({"Content":"hi","FromUserName":"u1","MsgId":"m1"})";
  auto answer = ask(post("/wecom/callback?" + signed_query(body), body));
  EXPECT_EQ(answer.response, kSuccess);
  ASSERT_TRUE(answer.message);
  EXPECT_EQ(answer.message->text, "hi");
  EXPECT_EQ(answer.message->chat_id, "u1");
  EXPECT_EQ(answer.message->sender_id, "u1");
  EXPECT_EQ(answer.message->message_id, "m1");
  EXPECT_EQ(answer.message->chat_type, "p2p");

  const std::string other = R"({"text":"hi","from":"u2"})";
  auto by_token = ask(post("/wecom/callback", other, "X-Vorrel-WeCom-Token: tok\r\n"));
  ASSERT_TRUE(by_token.message);
  EXPECT_EQ(by_token.message->sender_id, "u2");
  // A wrong header value does not spoil a valid signature.
  EXPECT_TRUE(ask(post("/wecom/callback?" + signed_query(other), other,
                       "x-vorrel-wecom-token: nope\r\n"))
                  .message);
  // A token line in the body is not a header.
  const std::string sneaky = "{\"text\":\"hi\"}\nx-vorrel-wecom-token: tok";
  EXPECT_EQ(ask(post("/wecom/callback", sneaky)).response, kUnauthorized);
  // "Content" that is not text is not replaced by "text".
  const std::string numeric = R"({"Content":5,"text":"hi"})";
  EXPECT_FALSE(ask(post("/wecom/callback?" + signed_query(numeric), numeric)).message);
}

TEST(WecomCallbackTest, RequestIsReadAcrossSegmentsWithinLimits) {
  auto reader = [](std::vector<std::string> segments) {
    auto queue = std::make_shared<std::vector<std::string>>(std::move(segments));
    return [queue](std::string& out) {
      if (queue->empty()) return false;
      out += queue->front();
      queue->erase(queue->begin());
      return true;
    };
  };
  const std::string head = "POST /wecom/callback HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(read_request(reader({head, "hel", "lo"})), head + "hello");
  EXPECT_EQ(read_request(reader({head, "he"})).error(), ReadFault::Closed);
  EXPECT_EQ(read_request(reader({})).error(), ReadFault::Closed);
  EXPECT_EQ(read_request(reader({"GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a')})).error(),
            ReadFault::TooLarge);
  EXPECT_EQ(read_request(reader({"POST / HTTP/1.1\r\nContent-Length: " +
                                 std::to_string(kMaxBody + 1) + "\r\n\r\n"}))
                .error(),
            ReadFault::TooLarge);
}

}  // namespace
}  // namespace vorrel::remote_im::channels::wecom
