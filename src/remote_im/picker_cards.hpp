#pragma once
// Picker cards and paged menus: pure builders of the JSON each platform shows with one button
// per choice and a Cancel button; the senders post them.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "remote_im/card_action.hpp"
#include "remote_im/engine.hpp"

namespace vorrel::remote_im::control_plane {

using engine::ScopedProject;

inline constexpr std::size_t kMenuPageSize = 20;
inline constexpr std::size_t kButtonTextChars = 52;
inline constexpr std::size_t kCallbackBytes = 64;
inline constexpr std::size_t kMenuTextChars = 3500;

struct PickerItem {
  std::string label;
  engine::CardAction action;
};

// The first `limit` characters and "…" when the text has more.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// One page (counted from 0, past the end: the last) of a Telegram inline-keyboard menu:
// {"text": …, "reply_markup": {"inline_keyboard": [[{text, callback_data}], …]}}.
core::json::Json paged_menu(std::string_view header, const std::vector<PickerItem>& items,
                            std::string_view language, std::string_view menu, std::uint64_t page);

core::json::Json feishu_project_card(const std::vector<ScopedProject>& projects,
                                     std::string_view language);
core::json::Json feishu_session_card(const std::vector<ResumableSession>& sessions,
                                     std::string_view language);
core::json::Json dingtalk_project_card(const std::vector<ScopedProject>& projects,
                                       std::string_view language);
core::json::Json dingtalk_session_card(const std::vector<ResumableSession>& sessions,
                                       std::string_view language);
core::json::Json telegram_project_menu(const std::vector<ScopedProject>& projects,
                                       std::string_view language, std::uint64_t page);
core::json::Json telegram_session_menu(const std::vector<ResumableSession>& sessions,
                                       std::string_view language, std::uint64_t page);
// The account listing with one button per saved account (id, label).
core::json::Json telegram_account_menu(
    std::string_view listing, const std::vector<std::pair<std::string, std::string>>& accounts,
    std::string_view language, std::uint64_t page);

// The picker of the message's channel kind: DingTalk, Telegram, else the Feishu form.
core::json::Json project_picker(std::string_view channel,
                                const std::vector<ScopedProject>& projects,
                                std::string_view language);
core::json::Json session_picker(std::string_view channel,
                                const std::vector<ResumableSession>& sessions,
                                std::string_view language);

}  // namespace vorrel::remote_im::control_plane
