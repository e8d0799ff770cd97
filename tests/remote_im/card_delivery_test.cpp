/*
 * Pins how a platform-neutral card turns into what each chat platform accepts, and what a send
 * does when the platform takes no cards. The first two tests call the builders directly and
 * compare the resulting JSON or text, so they touch no network. The last one goes through the
 * outbound table, which picks a sender by instance id, with a recording channel in place of Slack.
 */
#include "remote_im/card_delivery.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "remote_im/card_action.hpp"
#include "remote_im/outbound.hpp"
#include "support/im_channel.hpp"

namespace vorrel::remote_im::outbound {
namespace {

using core::json::Json;

TEST(CardDelivery, DingTalkButtonsBecomeSendMessageLinks) {
  const Json card = {
      {"header", {{"title", {{"content", "Vorrel · /p"}}}}},
      {"contents",
       Json::array({{{"text", "Pick one"}},
                    {{"actions", Json::array({{{"title", "Alpha"},
                                               {"actionId", R"({"kind":"project","id":"p 1"})"}},
                                              {{"actionId", engine::card_action_json({})}},
                                              {{"title", 3}}})}}})}};
  const auto body = dingtalk_action_card(card);
  EXPECT_EQ(body["msgtype"], "actionCard");
  EXPECT_EQ(body["actionCard"]["title"], "Vorrel · /p");
  EXPECT_EQ(body["actionCard"]["text"], "Pick one");
  EXPECT_EQ(body["actionCard"]["btnOrientation"], "0");
  const auto& buttons = body["actionCard"]["btns"];
  // A button is kept even when a field is absent or of the wrong type, so all three entries of the
  // card reach the body.
  ASSERT_EQ(buttons.size(), 3u);
  // The action JSON travels inside the link, so it has to be percent-encoded whole: the space in
  // "p 1" becomes %20, not a plus sign.
  EXPECT_EQ(buttons[0]["actionURL"],
            "dtmd://dingtalkclient/"
            "sendMessage?content=%7B%22kind%22%3A%22project%22%2C%22id%22%3A%22p%201%22%7D");
  // An action built from default values has the kind "cancel".
  EXPECT_TRUE(
      buttons[1]["actionURL"].get<std::string>().ends_with("%7B%22kind%22%3A%22cancel%22%7D"));
  EXPECT_EQ(buttons[1]["title"], "·");
  // The third button has a numeric title and no actionId, which gives a link with empty content
  // instead of an error.
  EXPECT_EQ(buttons[2]["actionURL"], "dtmd://dingtalkclient/sendMessage?content=");
  EXPECT_EQ(dingtalk_action_card(Json::object())["actionCard"]["title"], "Vorrel Remote IM");
  // The unreserved marks - . _ ~ pass through, while é is encoded byte by byte from its UTF-8
  // form, C3 A9.
  EXPECT_EQ(core::text::percent_encode("a-b.c_d~é"), "a-b.c_d~%C3%A9");
}

TEST(CardDelivery, TelegramBodyAndOtherPlatformsText) {
  const Json menu = {{"text", "**Trusted projects**"},
                     {"reply_markup", {{"inline_keyboard", Json::array({Json::array()})}}}};
  const auto body = telegram_card_body(menu, "-100", std::string("42"));
  EXPECT_EQ(body["chat_id"], "-100");
  // The thread id comes in as text and goes out as a number; the "x" below is no number, so the
  // field is left out.
  EXPECT_EQ(body["message_thread_id"], 42);
  EXPECT_EQ(body["reply_markup"], menu["reply_markup"]);
  const auto bare = telegram_card_body(Json::object(), "1", std::string("x"));
  EXPECT_EQ(bare["text"], "Select:");
  EXPECT_EQ(bare["reply_markup"], (Json{{"inline_keyboard", Json::array()}}));
  EXPECT_FALSE(bare.contains("message_thread_id"));

  const Json big = {{"header", {{"title", {{"content", "Vorrel Remote IM · /p"}}}}},
                    {"elements", std::string(5000, 'x')}};
  const auto text = card_text_fallback(big);
  // The limit counts characters, not bytes: the title's "·" takes two bytes, so a cut at 2000
  // bytes would give 1999 characters here.
  EXPECT_EQ(core::text::char_count(text), 2000u);
  EXPECT_TRUE(text.starts_with("Vorrel Remote IM · /p\n{"));
  EXPECT_EQ(feishu_receive_id_type("ou_1"), "open_id");
  EXPECT_EQ(feishu_receive_id_type("cli_1"), "app_id");
  EXPECT_EQ(feishu_receive_id_type("oc_1"), "chat_id");
  // An empty bot_token counts as missing and hides the token beside it; the fallback to token
  // works only when bot_token is absent.
  EXPECT_EQ(bot_token({{"bot_token", ""}, {"token", "t"}}).error(), "missing bot_token");
  EXPECT_EQ(bot_token({{"token", "t"}}).value(), "t");
}

TEST(CardDelivery, CardsOfTextOnlyPlatformsGoAsText) {
  testing::ImChannel channel;
  OutboundTable table({{"slack", channel.sender()}});
  table.put("s", OutboundInstance{"slack", Json::object(), {}});
  ASSERT_TRUE(send_card(
      table, "s", {"c1", Json{{"header", {{"title", {{"content", "T"}}}}}}, "m1", std::nullopt}));
  const auto calls = channel.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "send_text");
  EXPECT_TRUE(calls[0].text.starts_with("T\n{"));
  EXPECT_EQ(send_card(table, "nope", {"c1", Json::object(), {}, {}}).error(),
            "no outbound creds for nope");
}

}  // namespace
}  // namespace vorrel::remote_im::outbound
