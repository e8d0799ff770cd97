#include "remote_im/picker_cards.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::control_plane {
namespace {

using core::json::Json;
using engine::CardAction;
using engine::pick;

std::string numbered(std::size_t index, std::string_view text) {
  return fmt::format("{}. {}", index + 1, text);
}

Json feishu_button(const std::string& label, const std::string& payload, bool primary) {
  return Json{{"tag", "button"},
              {"text", {{"tag", "plain_text"}, {"content", label}}},
              {"type", primary ? "primary" : "default"},
              {"value", {{"action", payload}}}};
}

Json feishu_card(std::string_view heading, std::string_view prompt, Json buttons,
                 std::string_view language) {
  buttons.push_back(feishu_button(std::string(pick(language, "Cancel", "取消")), "cancel", false));
  return Json{
      {"config", {{"wide_screen_mode", true}}},
      {"header", {{"title", {{"tag", "plain_text"}, {"content", heading}}}}},
      {"elements",
       Json::array({Json{{"tag", "div"}, {"text", {{"tag", "lark_md"}, {"content", prompt}}}},
                    Json{{"tag", "action"}, {"actions", buttons}}})}};
}

Json dingtalk_item(const std::string& title, const CardAction& action) {
  return Json{{"title", title},
              {"actionType", "action"},
              {"actionId", engine::card_action_json(action)},
              {"status", "normal"}};
}

Json dingtalk_card(std::string_view heading, std::string_view prompt, Json items,
                   std::string_view language) {
  items.push_back(dingtalk_item(std::string(pick(language, "Cancel", "取消")), CardAction{}));
  return Json{{"config", {{"autoLayout", true}}},
              {"header", {{"title", {{"type", "text"}, {"text", heading}}}}},
              {"contents", Json::array({Json{{"type", "markdown"}, {"text", prompt}},
                                        Json{{"type", "action"}, {"actions", items}}})}};
}

CardAction action_of(CardAction::Kind kind, std::string id) {
  CardAction a;
  a.kind = kind;
  a.id = std::move(id);
  return a;
}

Json button(std::string text, std::string callback) {
  return Json{{"text", std::move(text)}, {"callback_data", std::move(callback)}};
}

}  // namespace

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (core::text::char_count(text) <= limit) return std::string(text);
  return core::text::truncate_chars(text, limit) + "…";
}

Json paged_menu(std::string_view header, const std::vector<PickerItem>& items,
                std::string_view language, std::string_view menu, std::uint64_t page) {
  const std::uint64_t pages = std::max<std::uint64_t>(
      1, items.size() / kMenuPageSize + (items.size() % kMenuPageSize != 0 ? 1 : 0));
  const std::uint64_t shown = std::min(page, pages - 1);
  Json keyboard = Json::array();
  const auto first = shown * kMenuPageSize;
  for (auto i = first; i < items.size() && i < first + kMenuPageSize; ++i) {
    const auto callback = engine::card_action_plain(items[i].action);
    if (callback.size() > kCallbackBytes) continue;
    keyboard.push_back(
        Json::array({button(truncate_with_ellipsis(items[i].label, kButtonTextChars), callback)}));
  }
  if (pages > 1) {
    Json row = Json::array();
    const auto page_action = [&](std::uint64_t to) {
      CardAction a;
      a.kind = CardAction::Kind::Page;
      a.menu = std::string(menu);
      a.page = to;
      return engine::card_action_plain(a);
    };
    if (shown > 0)
      row.push_back(
          button(std::string(pick(language, "← Previous", "← 上一页")), page_action(shown - 1)));
    if (shown + 1 < pages)
      row.push_back(
          button(std::string(pick(language, "Next →", "下一页 →")), page_action(shown + 1)));
    keyboard.push_back(std::move(row));
  }
  keyboard.push_back(
      Json::array({button(std::string(pick(language, "Cancel", "取消")), "cancel")}));
  const auto footer =
      fmt::format(fmt::runtime(pick(language, "Page {} / {}", "第 {} / {} 页")), shown + 1, pages);
  return Json{
      {"text", truncate_with_ellipsis(fmt::format("{}\n\n_{}_", header, footer), kMenuTextChars)},
      {"reply_markup", {{"inline_keyboard", std::move(keyboard)}}}};
}

Json feishu_project_card(const std::vector<ScopedProject>& projects, std::string_view language) {
  Json buttons = Json::array();
  for (std::size_t i = 0; i < projects.size(); ++i)
    buttons.push_back(
        feishu_button(numbered(i, projects[i].name), "project:" + projects[i].id, true));
  return feishu_card("Vorrel Remote IM · /p",
                     pick(language, "Select trusted project", "选择已信任项目"), std::move(buttons),
                     language);
}

Json feishu_session_card(const std::vector<ResumableSession>& sessions, std::string_view language) {
  Json buttons = Json::array();
  for (std::size_t i = 0; i < sessions.size() && i < kMenuPageSize; ++i)
    buttons.push_back(feishu_button(numbered(i, core::text::truncate_chars(sessions[i].title, 40)),
                                    "session:" + sessions[i].id, true));
  return feishu_card("Vorrel Remote IM · /r", pick(language, "Resume a session", "恢复会话"),
                     std::move(buttons), language);
}

Json dingtalk_project_card(const std::vector<ScopedProject>& projects, std::string_view language) {
  Json items = Json::array();
  for (std::size_t i = 0; i < projects.size(); ++i)
    items.push_back(dingtalk_item(numbered(i, projects[i].name),
                                  action_of(CardAction::Kind::Project, projects[i].id)));
  return dingtalk_card("Vorrel · /p", pick(language, "Select trusted project", "选择已信任项目"),
                       std::move(items), language);
}

Json dingtalk_session_card(const std::vector<ResumableSession>& sessions,
                           std::string_view language) {
  Json items = Json::array();
  for (std::size_t i = 0; i < sessions.size() && i < kMenuPageSize; ++i)
    items.push_back(dingtalk_item(numbered(i, core::text::truncate_chars(sessions[i].title, 36)),
                                  action_of(CardAction::Kind::Session, sessions[i].id)));
  return dingtalk_card("Vorrel · /r", pick(language, "Resume a session", "恢复会话"),
                       std::move(items), language);
}

Json telegram_project_menu(const std::vector<ScopedProject>& projects, std::string_view language,
                           std::uint64_t page) {
  std::vector<PickerItem> items;
  for (std::size_t i = 0; i < projects.size(); ++i)
    items.push_back(
        {numbered(i, projects[i].name), action_of(CardAction::Kind::Project, projects[i].id)});
  const auto header = pick(language, "**Trusted projects**\nChoose below, or send `/p <name>`.",
                           "**已信任项目**\n点击下方按钮选择，也可发送 `/p <名称>`。");
  return paged_menu(header, items, language, "project", page);
}

Json telegram_session_menu(const std::vector<ResumableSession>& sessions, std::string_view language,
                           std::uint64_t page) {
  std::vector<PickerItem> items;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    items.push_back(
        {numbered(i, sessions[i].title), action_of(CardAction::Kind::Session, sessions[i].id)});
  const auto header =
      pick(language, "**Sessions**\nChoose a session to resume, or send `/r <number>`.",
           "**会话**\n点击下方按钮恢复，也可发送 `/r <序号>`。");
  return paged_menu(header, items, language, "session", page);
}

Json telegram_account_menu(std::string_view listing,
                           const std::vector<std::pair<std::string, std::string>>& accounts,
                           std::string_view language, std::uint64_t page) {
  std::vector<PickerItem> items;
  for (std::size_t i = 0; i < accounts.size(); ++i)
    items.push_back(
        {numbered(i, accounts[i].second), action_of(CardAction::Kind::Account, accounts[i].first)});
  return paged_menu(listing, items, language, "account", page);
}

Json project_picker(std::string_view channel, const std::vector<ScopedProject>& projects,
                    std::string_view language) {
  if (channel == "dingtalk") return dingtalk_project_card(projects, language);
  if (channel == "telegram") return telegram_project_menu(projects, language, 0);
  return feishu_project_card(projects, language);
}

Json session_picker(std::string_view channel, const std::vector<ResumableSession>& sessions,
                    std::string_view language) {
  if (channel == "dingtalk") return dingtalk_session_card(sessions, language);
  if (channel == "telegram") return telegram_session_menu(sessions, language, 0);
  return feishu_session_card(sessions, language);
}

}  // namespace vorrel::remote_im::control_plane
