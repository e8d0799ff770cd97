#pragma once
// Telegram: the Bot API calls the connector, the senders and the connection test share, and the
// long-poll connector that turns updates into inbound records.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::telegram {

inline constexpr std::string_view kTarget = "vorrel_app_lib::remote_im::channels::telegram";

// "bot_token" when present, else "token"; "missing bot_token" when neither or the chosen one is
// empty (a present but empty "bot_token" does not fall back).
std::expected<std::string, std::string> bot_token(
    const std::map<std::string, std::string>& secrets);

// One method call: the whole answer when the status is 2xx and "ok" is true; else
// "telegram <method> <status>: <description>", the decoder's text for a body that is not JSON,
// or the transport failure (without the address, which holds the token).
std::expected<core::json::Json, std::string> call_api(const core::http::Options& client,
                                                      const std::string& token,
                                                      std::string_view method,
                                                      const core::json::Json& body);

// Sends in Markdown, and once more as plain text when Telegram refuses that; the last failure's
// text. A request that got no answer is not sent again (it may have been delivered).
std::expected<void, std::string> send_message(const std::string& token, std::string_view method,
                                              core::json::Json body);

// "message_thread_id" added (a number when the trimmed text is a signed 64-bit integer, else the
// trimmed text); a missing or blank thread id leaves the body as it is.
core::json::Json set_thread_id(core::json::Json body, const std::optional<std::string>& thread_id);

// The command menu, in English and then in Chinese for "zh"; the first failure.
std::expected<void, std::string> register_bot_commands(const core::http::Options& client,
                                                       const std::string& token);
// One "setMyCommands" request to `url`.
std::expected<void, std::string> set_my_commands(const core::http::Options& client,
                                                 const std::string& url,
                                                 const core::json::Json& commands,
                                                 const std::optional<std::string>& language);

// "/cmd@Bot rest" -> "/cmd rest" when the text (after leading blanks) starts with a command.
std::string strip_command_mention(std::string_view text);
// A string as it is, a number in decimal, anything else "".
std::string json_text(const core::json::Json& value);
// The message's "message_thread_id" as text, or nothing.
std::optional<std::string> thread_id_of(const core::json::Json& message);

// The record of one update, or nothing for updates that carry no usable text.
std::optional<InboundMessage> message_record(const ConnectorRun& run,
                                             const core::json::Json& message);
std::optional<InboundMessage> callback_record(const ConnectorRun& run,
                                              const core::json::Json& query);

// The connector: deleteWebhook, the command menu, then getUpdates until the stop.
std::expected<void, std::string> run_long_poll(ConnectorRun run);

// The senders: text, a card with its inline keyboard, and a card replaced in place.
outbound::Sender sender();

}  // namespace vorrel::remote_im::channels::telegram
