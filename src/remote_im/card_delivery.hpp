#pragma once
// Picker cards turned into each platform's request body; pure, the senders post them.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorrel::remote_im::outbound {

// Feishu and Lark take the card unchanged, as the compact JSON text of "content".
std::string feishu_card_content(const core::json::Json& card);
// "open_id" for "ou_"/"on_" ids, "app_id" for "cli_", else "chat_id".
std::string_view feishu_receive_id_type(std::string_view chat_id);

// The DingTalk "actionCard" message: each button's actionId becomes a link that makes the
// client send the payload as the user's own message.
core::json::Json dingtalk_action_card(const core::json::Json& card);

// The Telegram "sendMessage" body; a thread id that reads as a signed 64-bit number is added.
core::json::Json telegram_card_body(const core::json::Json& card, const std::string& chat_id,
                                    const std::optional<std::string>& thread_id);

// For every other platform: the title, a line feed and the card's JSON, at most 2000 characters.
std::string card_text_fallback(const core::json::Json& card);

// "bot_token", else (only when absent) "token"; "missing bot_token" when empty or neither.
std::expected<std::string, std::string> bot_token(
    const std::map<std::string, std::string>& secrets);

}  // namespace vorrel::remote_im::outbound
