// Pickers: cards with one button per choice where the chat shows cards, numbered text elsewhere,
// and Telegram menus in pages of twenty that a button turns.
#include "remote_im/picker_cards.hpp"

#include <gtest/gtest.h>

#include "remote_im/card_delivery.hpp"
#include "remote_im/engine_fixture.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using engine::CardAction;
using Texts = std::vector<std::string>;

std::vector<control_plane::PickerItem> items(std::size_t n) {
  std::vector<control_plane::PickerItem> out;
  for (std::size_t i = 0; i < n; ++i) {
    CardAction a;
    a.kind = CardAction::Kind::Project;
    a.id = "p" + std::to_string(i + 1);
    out.push_back({std::to_string(i + 1) + ". P", a});
  }
  return out;
}

// Button texts of each keyboard row.
std::vector<std::vector<std::string>> rows_of(const Json& menu) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : menu["reply_markup"]["inline_keyboard"]) {
    out.emplace_back();
    for (const auto& b : row) out.back().push_back(b["callback_data"].get<std::string>());
  }
  return out;
}

TEST(PagedMenuTest, PagesOfTwentyWithTheirButtons) {
  struct Case {
    const char* name;
    std::size_t count;
    std::uint64_t page;
    std::string footer;
    std::size_t choices;
    std::string first;             // the first choice's callback
    std::vector<std::string> nav;  // empty: no navigation row
  };
  const std::vector<Case> cases = {
      {"empty list", 0, 0, "_Page 1 / 1_", 0, "", {}},
      {"exactly twenty", 20, 0, "_Page 1 / 1_", 20, "project:p1", {}},
      {"21, first page", 21, 0, "_Page 1 / 2_", 20, "project:p1", {"page:project:1"}},
      {"21, second page", 21, 1, "_Page 2 / 2_", 1, "project:p21", {"page:project:0"}},
      {"45, middle page",
       45,
       1,
       "_Page 2 / 3_",
       20,
       "project:p21",
       {"page:project:0", "page:project:2"}},
      {"beyond the end", 45, 9, "_Page 3 / 3_", 5, "project:p41", {"page:project:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto menu = control_plane::paged_menu("Head", items(c.count), "en", "project", c.page);
    EXPECT_EQ(menu["text"], "Head\n\n" + c.footer);
    const auto rows = rows_of(menu);
    const std::size_t nav = c.nav.empty() ? 0 : 1;
    ASSERT_EQ(rows.size(), c.choices + nav + 1);
    if (c.choices > 0) {
      EXPECT_EQ(rows[0], (std::vector<std::string>{c.first}));
    }
    if (nav) {
      EXPECT_EQ(rows[c.choices], c.nav);
    }
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"cancel"}));
  }
  const auto zh = control_plane::paged_menu("H", items(45), "de", "session", 1);
  EXPECT_EQ(zh["text"], "H\n\n_第 2 / 3 页_");
  const auto& nav = zh["reply_markup"]["inline_keyboard"][20];
  EXPECT_EQ(nav[0]["text"], "← 上一页");
  EXPECT_EQ(nav[1]["text"], "下一页 →");
  EXPECT_EQ(nav[1]["callback_data"], "page:session:2");
}

TEST(PagedMenuTest, LongCallbacksGetNoButtonAndLongLabelsAreCut) {
  auto list = items(3);
  list[0].action.id = std::string(56, 'a');  // "project:" + 56 = 64 bytes
  list[1].action.id = std::string(57, 'b');  // 65 bytes
  list[0].label = std::string(52, 'x');
  list[2].label = "é" + std::string(52, 'y');
  const auto menu = control_plane::paged_menu("H", list, "en", "project", 0);
  const auto& kb = menu["reply_markup"]["inline_keyboard"];
  ASSERT_EQ(kb.size(), 3u);  // the 65-byte one is left out, Cancel stays
  EXPECT_EQ(kb[0][0]["text"], std::string(52, 'x'));
  EXPECT_EQ(kb[1][0]["text"], "é" + std::string(51, 'y') + "…");
  EXPECT_EQ(kb[1][0]["callback_data"], "project:p3");
  EXPECT_EQ(control_plane::truncate_with_ellipsis(std::string(3600, 'z'), 3500),
            std::string(3500, 'z') + "…");
}

TEST(PickerCardTest, FeishuAndDingTalkShowTheTwentyNewestAndCancel) {
  std::vector<ResumableSession> sessions;
  for (int i = 0; i < 25; ++i)
    sessions.push_back({"s" + std::to_string(i), std::string(50, 't'), "", "p1", std::nullopt});
  const auto feishu = control_plane::feishu_session_card(sessions, "en");
  EXPECT_EQ(feishu["header"]["title"]["content"], "Vorrel Remote IM · /r");
  EXPECT_EQ(feishu["elements"][0]["text"]["content"], "Resume a session");
  const auto& buttons = feishu["elements"][1]["actions"];
  ASSERT_EQ(buttons.size(), 21u);
  EXPECT_EQ(buttons[0]["text"]["content"], "1. " + std::string(40, 't'));
  EXPECT_EQ(buttons[0]["value"]["action"], "session:s0");
  EXPECT_EQ(buttons[0]["type"], "primary");
  EXPECT_EQ(buttons[20]["type"], "default");
  EXPECT_EQ(buttons[20]["value"]["action"], "cancel");

  const auto ding = control_plane::dingtalk_session_card(sessions, "zh-TW");
  EXPECT_EQ(ding["header"]["title"]["text"], "Vorrel · /r");
  EXPECT_EQ(ding["contents"][0]["text"], "恢复会话");
  const auto& actions = ding["contents"][1]["actions"];
  ASSERT_EQ(actions.size(), 21u);
  EXPECT_EQ(actions[0]["title"], "1. " + std::string(36, 't'));
  EXPECT_EQ(actions[0]["actionId"], R"({"kind":"session","id":"s0"})");
  EXPECT_EQ(actions[20]["title"], "取消");
  EXPECT_EQ(actions[20]["actionId"], R"({"kind":"cancel"})");
  EXPECT_TRUE(outbound::dingtalk_action_card(ding)["actionCard"]["btns"][20]["actionURL"]
                  .get<std::string>()
                  .ends_with("%7B%22kind%22%3A%22cancel%22%7D"))
      << outbound::dingtalk_action_card(ding).dump();

  const auto telegram = control_plane::telegram_session_menu(sessions, "en", 0);
  EXPECT_TRUE(telegram["text"].get<std::string>().ends_with("_Page 1 / 2_"));
  EXPECT_EQ(telegram["reply_markup"]["inline_keyboard"][20][0]["callback_data"], "page:session:1");
}

TEST_F(EngineTest, ListCommandsSendTheChannelsPickerOrText) {
  add_instance("sl", "slack", {{"allowFrom", "u1"}});
  add_instance("slc", "slack", {{"allowFrom", "u1"}}, {{"presenter", "  Cards "}});
  add_instance("tgt", "telegram", {{"allowFrom", "u1"}}, {{"enable_card", false}});
  struct Case {
    const char* instance;
    const char* channel;
    const char* method;
    const char* starts_with;
  };
  const std::vector<Case> cases = {
      {"bot", "telegram", "send_card", R"({"reply_markup")"},
      {"sl", "slack", "send_text", "**Trusted projects** — reply with number or name:"},
      {"slc", "slack", "send_text", "Vorrel Remote IM · /p\n"},
      {"tgt", "telegram", "send_text", "**Trusted projects** — reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    channel_.clear();
    auto m = ImChannel::message("/p", "u1", "c1", c.instance, c.channel);
    m.thread_id = " 7 ";
    send(m);
    const auto calls = channel_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].reply_to, "m1");
    EXPECT_EQ(calls[0].thread, "7");
    EXPECT_TRUE(calls[0].text.starts_with(c.starts_with)) << calls[0].text;
    // The pick is stored either way: a typed number still binds.
    channel_.clear();
    send(ImChannel::message("2", "u1", "c1", c.instance, c.channel));
    EXPECT_EQ(channel_.texts(),
              Texts{"Bound **Beta**\n`/work/beta`\nNext message starts a **new** session."});
  }
}

TEST_F(EngineTest, TelegramPageButtonsEditTheirCard) {
  std::vector<ResumableSession> sessions;
  for (int i = 0; i < 25; ++i)
    sessions.push_back({"s" + std::to_string(i), "T" + std::to_string(i), "", "p1", std::nullopt});
  engine_.resumable_sessions = [&](const std::optional<std::string>&) { return sessions; };
  send("/p 1");
  channel_.clear();
  send("/r");
  ASSERT_EQ(channel_.calls().size(), 1u);
  EXPECT_EQ(channel_.calls()[0].method, "send_card");
  const auto first = Json::parse(channel_.calls()[0].text);
  EXPECT_EQ(first["reply_markup"]["inline_keyboard"][20][0]["callback_data"], "page:session:1");

  struct Case {
    const char* message_id;
    const char* method;
    std::optional<std::string> id;  // edit: the card's id; new card: no reply-to
  };
  const std::vector<Case> cases = {{"42", "edit_card", "42"}, {"abc", "send_card", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_id);
    channel_.clear();
    auto press = ImChannel::message("__card_action__:page:session:1");
    press.message_id = c.message_id;
    send(press);
    const auto calls = channel_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].reply_to, c.id);
    const auto menu = Json::parse(calls[0].text);
    EXPECT_TRUE(menu["text"].get<std::string>().ends_with("_Page 2 / 2_"));
    EXPECT_EQ(menu["reply_markup"]["inline_keyboard"][0][0]["text"], "21. T20");
  }
  // The page keeps the pick: a typed number of the whole list still resumes.
  channel_.clear();
  send("21");
  EXPECT_EQ(channel_.texts(), Texts{"Resumed session `s20`. Continue chatting."});

  // Pages only turn on Telegram, and only for the three menus.
  add_instance("sl", "slack", {{"allowFrom", "u1"}});
  channel_.clear();
  send(ImChannel::message("__card_action__:page:session:1", "u1", "c1", "sl", "slack"));
  send(ImChannel::message(R"(__card_action__:{"kind":"page","menu":"projects","page":1})"));
  for (const auto& c : channel_.calls()) ADD_FAILURE() << c.method << " " << c.text;
}

TEST_F(EngineTest, APickerPressIsKeptForTheSendersOtherChats) {
  send(ImChannel::message("project:p3", "u1", "c9"));
  EXPECT_EQ(channel_.texts(),
            Texts{"Bound **Gamma**\n`/work/gamma`\nNext message starts a **new** session."});
  EXPECT_EQ(engine_.bindings->get(engine::sender_key("telegram", "bot", "u1"))->project_id, "p3");
  EXPECT_EQ(engine_.bindings->get(key_of(ImChannel::message("", "u1", "c9")))->project_id, "p3");
}

}  // namespace
}  // namespace vorrel::remote_im::testing
