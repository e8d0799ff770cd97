#pragma once
// The engine writes its replies in common Markdown (`**bold**`, `code`); each platform reads
// another dialect, or none. A sender hands the platform the text in the platform's own form.
#include <string>
#include <string_view>

namespace vorrel::remote_im::channels::markup {

enum class Dialect {
  Markdown,        // Discord, Feishu and Lark cards: as written
  TelegramLegacy,  // Telegram's parse mode "Markdown": *bold*, `code`, "\" escapes _ * ` [
  SlackMrkdwn,     // Slack: *bold*, `code`; &, < and > as entities
  Plain,           // every platform that shows the text as it stands: no bold markers
};

// The dialect of a channel kind's text messages.
Dialect dialect_of(std::string_view kind);

// The text in the dialect. Code spans and blocks stay as they are, apart from Slack's entities.
std::string render(Dialect dialect, std::string_view text);

// `render` with the kind's dialect.
std::string for_channel(std::string_view kind, std::string_view text);

}  // namespace vorrel::remote_im::channels::markup
