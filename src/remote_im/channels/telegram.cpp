/*
 * Runs a Telegram bot by long polling and gives the bridge its functions for sending and editing.
 * run_long_poll prepares the bot, then fetches updates; handle_update turns each into a record
 * through message_record or callback_record and delivers it to the bridge's queue. The functions
 * built by sender go the other way: they make a body, add the thread id and pass it to
 * send_message, which tries Markdown first and plain text after a refusal. The token is part of
 * every request address, so error texts are masked before they leave.
 */
#include "remote_im/channels/telegram.hpp"

#include <charconv>
#include <limits>

#include "core/text.hpp"
#include "remote_im/card_delivery.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/hosts.hpp"
#include "remote_im/slash.hpp"

namespace vorrel::remote_im::channels::telegram {
namespace {

using core::json::Json;

// One line of the bot's command menu. The command is written without its slash, as setMyCommands
// takes it.
struct MenuEntry {
  const char* command;
  const char* english;
  const char* chinese;
};

constexpr MenuEntry kMenu[] = {
    {"start", "Welcome & help", "欢迎与帮助"},
    {"help", "List all commands", "显示全部命令"},
    {"p", "List / bind a trusted project", "列出或绑定已信任项目"},
    {"project", "Same as /p", "同 /p"},
    {"r", "List / resume a prior session", "列出或恢复历史会话"},
    {"resume", "Same as /r", "同 /r"},
    {"new", "Fresh session (keep project)", "保持项目，开启新会话"},
    {"status", "Binding & runtime snapshot", "绑定与运行状态"},
    {"context", "Show current context usage", "查看当前会话上下文用量"},
    {"compact", "Compact the current session", "压缩当前会话上下文"},
    {"whoami", "Show your sender id", "查看发送者 id"},
    {"stop", "Cancel in-flight turn", "中断当前任务"},
    {"account", "List accounts & quota; /account n to switch", "查看账号与额度；/account n 切换"},
    {"accounts", "Same as /account", "同 /account"},
    {"switch", "Switch Vorrel account by number", "按序号切换 Vorrel 账号"},
    {"quota", "Show SuperVorrel remaining quota", "查看 SuperVorrel 剩余额度"},
};

// register_bot_commands sends the Chinese texts for every code in this list, so a further language
// needs its own column in MenuEntry as well as a code here.
constexpr const char* kMenuLanguages[] = {"zh"};

std::string method_url(const std::string& token, std::string_view method) {
  return hosts::base("TELEGRAM") + "/bot" + token + "/" + std::string(method);
}

// A transport failure without the address and the token.
std::string transport_text(const std::string& error, const std::string& token) {
  return failure_text(error, {{"bot_token", token}});
}

// Takes whole numbers that fit a signed 64-bit value. The JSON library counts unsigned numbers as
// integers too, hence the two separate tests; an unsigned value above 9223372036854775807, a
// fraction such as 5.0 or a text gives nothing.
std::optional<std::int64_t> whole_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

// from_chars does not accept a leading plus, so one is removed first, and a second one is refused.
// The whole text must be used up: "+42" gives 42, while "12a", an empty text and a number too
// large for 64 bits give nothing.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Telegram counts entity offsets and lengths in UTF-16 units, not bytes, so a text must be in this
// form before an entity can cut it. U+1F600 becomes two units: less 0x10000 it is 0xF600, whose
// upper bits give 0xD83D and whose lower ten give 0xDE00.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = core::text::decode_utf8_at(text, i, len);
    // A decoded length of zero still moves one byte on, or the loop would never end.
    i += len == 0 ? 1 : len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The way back from to_utf16: 0xD83D and 0xDE00 join to U+1F600 again. Half a pair, which a cut in
// the middle of a character leaves, becomes U+FFFD because UTF-8 cannot hold it.
std::string from_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      core::text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::text::append_utf8(out, 0xFFFD);
    } else {
      core::text::append_utf8(out, u);
    }
  }
  return out;
}

std::string cut_at_sign(std::string command) {
  if (const auto at = command.find('@'); at != std::string::npos) command.resize(at);
  return command;
}

// The text with the bot's name cut from a leading command, by the command entity when there is
// one at offset 0, else by the text form.
std::string normalised_text(const Json& message, const std::string& text) {
  const auto& entities = member(message, "entities");
  if (entities.is_array()) {
    for (const auto& e : entities) {
      // For "/p@my_bot 2" the command entity has offset 0 and length 9; the first nine units
      // shrink to "/p" and the rest is added unchanged, which gives "/p 2".
      if (!e.is_object() || member(e, "type") != Json("bot_command")) continue;
      const auto& offset = member(e, "offset");
      // A command further inside the text is left alone, as only a leading one is run through the
      // bot's name.
      if (!offset.is_number_unsigned() || offset.get<std::uint64_t>() != 0) continue;
      const auto& length = member(e, "length");
      if (!length.is_number_unsigned()) break;
      const auto units = to_utf16(text);
      const auto n = length.get<std::uint64_t>();
      // A length beyond the text would make substr throw, so such an entity is given up and the
      // text form decides.
      if (n > units.size()) break;
      const std::u16string_view all(units);
      return cut_at_sign(from_utf16(all.substr(0, n))) + from_utf16(all.substr(n));
    }
  }
  return strip_command_mention(text);
}

// A command entity counts as well as an @name, since a command in a group is meant for a bot.
// Entries that are not objects have a null type and are passed over.
bool has_mention_entity(const Json& message) {
  const auto& entities = member(message, "entities");
  if (!entities.is_array()) return false;
  for (const auto& e : entities) {
    const auto& type = member(e, "type");
    if (type == Json("bot_command") || type == Json("mention")) return true;
  }
  return false;
}

// Groups, supergroups and channels all become group. A missing type counts as p2p, which makes
// message_record take the message as mentioned.
std::string chat_type_of(const Json& message) {
  const auto& type = member(member(message, "chat"), "type");
  return type.is_string() && type.get<std::string>() != "private" ? "group" : "p2p";
}

Json menu(bool chinese) {
  Json out = Json::array();
  for (const auto& entry : kMenu)
    out.push_back(
        {{"command", entry.command}, {"description", chinese ? entry.chinese : entry.english}});
  return out;
}

// Telegram shows a pressed button as busy until the press is answered, so a refused press is
// answered too, with an alert. The result is ignored because the press is handled the same way
// without it.
void answer_callback(const core::http::Options& client, const std::string& token,
                     const std::string& id, bool refused) {
  Json body = {{"callback_query_id", id}};
  if (refused) {
    body["text"] = "Not allowed.";
    body["show_alert"] = true;
  }
  (void)call_api(client, token, "answerCallbackQuery", body);
}

// Handles a button press in a fixed order: read it, check the sender against the instance's access
// list, answer Telegram, deliver, and last take the buttons off the card. A press by a sender who
// is not allowed stops after the answer.
void handle_callback(const ConnectorRun& run, const core::http::Options& client,
                     const std::string& token, const Json& query) {
  const auto data = text_member(query, "data");
  const bool page_turn = data && data->size() >= 5 && data->starts_with("page:");
  auto record = callback_record(run, query);
  const bool allowed = record && is_allowed_sender(run.instance.acl, record->sender_id);
  // The alert is for a readable press by a sender who is not allowed. A press that gives no record
  // gets a silent answer, which just ends the busy state.
  if (const auto id = text_member(query, "id"))
    answer_callback(client, token, *id, record && !allowed);
  if (!record || !allowed) return;
  // Copied now because deliver takes the record over, and the keyboard edit below still needs both
  // values.
  const auto chat_id = record->chat_id;
  const auto thread = record->thread_id;
  // The buttons stay when the queue is closed, as the press went nowhere, and after a page turn,
  // so that the reader can go on paging.
  if (!deliver(run, std::move(*record)) || page_turn) return;
  // Dereferenced below without a test: callback_record gives no record unless this same field is a
  // whole number.
  const auto message_id = whole_i64(member(member(query, "message"), "message_id"));
  // An empty inline keyboard removes the buttons, so a choice that was delivered cannot be pressed
  // a second time.
  Json body = {{"chat_id", chat_id},
               {"message_id", *message_id},
               {"reply_markup", {{"inline_keyboard", Json::array()}}}};
  (void)call_api(client, token, "editMessageReplyMarkup", set_thread_id(std::move(body), thread));
}

// A callback goes before a message. An edited message is handled like a new one, so correcting a
// command runs it through the bridge again. Other kinds of update are dropped. Each key is tested
// before it is read, because indexing a const JSON object needs the key to exist.
void handle_update(const ConnectorRun& run, const core::http::Options& client,
                   const std::string& token, const Json& update) {
  if (update.contains("callback_query"))
    return handle_callback(run, client, token, update["callback_query"]);
  const Json* message = nullptr;
  if (update.contains("message"))
    message = &update["message"];
  else if (update.contains("edited_message"))
    message = &update["edited_message"];
  if (message == nullptr) return;
  if (auto record = message_record(run, *message)) (void)deliver(run, std::move(*record));
}

}  // namespace

std::expected<std::string, std::string> bot_token(
    const std::map<std::string, std::string>& secrets) {
  return outbound::bot_token(secrets);
}

namespace {

// A failed call, and whether Telegram answered it: a request that got no answer (a time-out, a
// connection cut after the request went out) may still have been carried out.
struct CallFailure {
  std::string text;
  bool answered = false;
};

// Sorts a call into three outcomes. Without a response the failure stays unanswered; a body that
// is not JSON, or any refusal, is marked as answered; success needs both a 2xx status and ok being
// true. A refusal reads like "telegram sendMessage 400 Bad Request: " followed by Telegram's own
// description.
std::expected<Json, CallFailure> call_once(const core::http::Options& client,
                                           const std::string& token, std::string_view method,
                                           const Json& body) {
  auto response = core::http::send(json_request("POST", method_url(token, method), body), client);
  if (!response) return std::unexpected(CallFailure{transport_text(response.error(), token)});
  auto parsed = core::json::parse(response->body);
  if (!parsed) return std::unexpected(CallFailure{parsed.error(), true});
  if (is_success(response->status) && parsed->is_object() && member(*parsed, "ok") == Json(true))
    return std::move(*parsed);
  const auto description = text_member(*parsed, "description");
  return std::unexpected(CallFailure{"telegram " + std::string(method) + " " +
                                         status_words(response->status) + ": " +
                                         description.value_or("Telegram Bot API request failed"),
                                     true});
}

}  // namespace

// Drops the answered mark, for callers that do not decide on a second try.
std::expected<Json, std::string> call_api(const core::http::Options& client,
                                          const std::string& token, std::string_view method,
                                          const Json& body) {
  auto answer = call_once(client, token, method, body);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

// Sends a body at most twice, with Markdown and then without. The legacy parse mode refuses a text
// with an unclosed marker, and the plain try gets it through. A refusal for another reason, such
// as an unknown chat, is also tried again, and then the second error is the one returned.
std::expected<void, std::string> send_message(const std::string& token, std::string_view method,
                                              Json body) {
  const auto client = http_client();
  // The text is written in common Markdown; the parse mode reads the legacy dialect, and the
  // plain second try shows no markers at all.
  const auto text = body.contains("text") && body["text"].is_string()
                        ? std::optional<std::string>(body["text"].get<std::string>())
                        : std::nullopt;
  if (text) body["text"] = markup::render(markup::Dialect::TelegramLegacy, *text);
  body["parse_mode"] = "Markdown";
  auto first = call_once(client, token, method, body);
  if (first) return {};
  // Only a refusal is tried again: a message whose request got no answer may be in the chat
  // already, and a second try would post it twice.
  if (!first.error().answered) return std::unexpected(std::move(first.error().text));
  body.erase("parse_mode");
  // Rendered from the text as it came in, not from body, which by now holds the Telegram dialect
  // with its escapes.
  if (text) body["text"] = markup::render(markup::Dialect::Plain, *text);
  auto second = call_api(client, token, method, body);
  if (!second) return std::unexpected(second.error());
  return {};
}

// Telegram takes the thread id as a number, while the bridge keeps it as text: " 42 " becomes 42.
// A blank id adds nothing, and one that is not a number is passed on as trimmed text.
Json set_thread_id(Json body, const std::optional<std::string>& thread_id) {
  if (!thread_id) return body;
  const std::string trimmed(core::text::trim_unicode(*thread_id));
  if (trimmed.empty()) return body;
  if (const auto number = parse_i64(trimmed))
    body["message_thread_id"] = *number;
  else
    body["message_thread_id"] = trimmed;
  return body;
}

// Without a language the list is the default that Telegram shows to users who have no list of
// their own. The errors may still hold the token, since this function gets it only inside the
// address; register_bot_commands masks them.
std::expected<void, std::string> set_my_commands(const core::http::Options& client,
                                                 const std::string& url, const Json& commands,
                                                 const std::optional<std::string>& language) {
  Json body = {{"commands", commands}};
  if (language) body["language_code"] = *language;
  auto response = core::http::send(json_request("POST", url, body), client);
  if (!response)
    return std::unexpected(failure_text(response.error(), std::map<std::string, std::string>{}));
  if (!is_success(response->status))
    return std::unexpected("setMyCommands " + status_words(response->status) + ": " +
                           response->body);
  const auto parsed = parse_body(response->body);
  if (parsed.is_object() && member(parsed, "ok") == Json(true)) return {};
  if (auto description = text_member(parsed, "description")) return std::unexpected(*description);
  return std::unexpected("setMyCommands_failed");
}

// Sets the English default first and stops at the first failure, so a failed translation leaves
// the default in place. The poll logs the error and goes on, as the bot works without a menu.
std::expected<void, std::string> register_bot_commands(const core::http::Options& client,
                                                       const std::string& token) {
  const auto url = method_url(token, "setMyCommands");
  const auto masked = [&](std::string text) { return transport_text(text, token); };
  if (auto english = set_my_commands(client, url, menu(false), std::nullopt); !english)
    return std::unexpected(masked(english.error()));
  for (const auto* language : kMenuLanguages)
    if (auto translated = set_my_commands(client, url, menu(true), language); !translated)
      return std::unexpected(masked(translated.error()));
  return {};
}

// In "  /p@my_bot 2" the scan skips two blanks, takes p@my_bot as the word up to the next blank
// and returns "/p 2". A text without a leading slash, or with the @ in a later word as in "/p
// a@b", comes back unchanged, leading blanks included.
std::string strip_command_mention(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(text, start, len);
    if (!core::text::is_unicode_space(cp)) break;
    start += len == 0 ? 1 : len;
  }
  const auto rest = text.substr(start);
  if (!rest.starts_with('/')) return std::string(text);
  std::size_t end = 1;
  while (end < rest.size()) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(rest, end, len);
    if (core::text::is_unicode_space(cp)) break;
    end += len == 0 ? 1 : len;
  }
  const auto word = rest.substr(1, end - 1);
  const auto at = word.find('@');
  if (at == std::string_view::npos) return std::string(text);
  return "/" + std::string(word.substr(0, at)) + std::string(rest.substr(end));
}

// Telegram sends ids as numbers and the bridge keeps texts, so -100123 becomes "-100123". Any
// other type gives an empty text, which the callers read as missing.
std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

std::optional<std::string> thread_id_of(const Json& message) {
  if (!message.is_object() || !message.contains("message_thread_id")) return std::nullopt;
  auto text = json_text(message["message_thread_id"]);
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes the caption when there is no text, so a command under a photo works too. Messages with
// neither, such as joins or bare pictures, give no record. Missing ids are left empty here,
// whereas callback_record refuses them.
std::optional<InboundMessage> message_record(const ConnectorRun& run, const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto& text_value = message.contains("text") ? message["text"] : member(message, "caption");
  if (!text_value.is_string() || text_value.get_ref<const std::string&>().empty())
    return std::nullopt;
  auto record = inbound_for(run);
  record.message_id = json_text(member(message, "message_id"));
  record.chat_id = json_text(member(member(message, "chat"), "id"));
  record.chat_type = chat_type_of(message);
  record.sender_id = json_text(member(member(message, "from"), "id"));
  record.text = normalised_text(message, text_value.get<std::string>());
  record.thread_id = thread_id_of(message);
  // The slash test runs on the normalised text, so it also finds a command that Telegram did not
  // mark with an entity.
  record.mentioned = record.chat_type == "p2p" || has_mention_entity(message) ||
                     slash::parse_slash_command(core::text::trim_unicode(record.text)).has_value();
  return record;
}

// Turns a button press into a record that looks like a message, with the button's data as its
// text. Everything a reply or a keyboard edit needs must be there, or there is no record at all.
std::optional<InboundMessage> callback_record(const ConnectorRun& run, const Json& query) {
  if (!query.is_object()) return std::nullopt;
  const auto& message = member(query, "message");
  if (!message.is_object()) return std::nullopt;
  const auto data = text_member(query, "data");
  if (!data) return std::nullopt;
  const std::string trimmed(core::text::trim_unicode(*data));
  const auto message_id = whole_i64(member(message, "message_id"));
  auto record = inbound_for(run);
  record.chat_id = json_text(member(member(message, "chat"), "id"));
  // The sender is read from the press, not from the message: the message that carries the buttons
  // was sent by the bot itself.
  record.sender_id = json_text(member(member(query, "from"), "id"));
  if (trimmed.empty() || !message_id || record.chat_id.empty() || record.sender_id.empty())
    return std::nullopt;
  record.message_id = std::to_string(*message_id);
  record.chat_type = chat_type_of(message);
  // The prefix tells a press from typed text further on: the data page:2 arrives as
  // "__card_action__:page:2".
  record.text = "__card_action__:" + trimmed;
  record.thread_id = thread_id_of(message);
  record.mentioned = true;
  return record;
}

// Takes the run by value, because the token is added to its secrets below and the caller's copy
// must not change. The addition matters when the token comes from the options, which the masking
// does not look at. An error is returned only for a missing token; later failures are reported and
// the poll goes on until the stop.
std::expected<void, std::string> run_long_poll(ConnectorRun run) {
  auto token = secret_or_option(run.instance.secrets, run.instance.options, "bot_token");
  if (!token) token = secret_or_option(run.instance.secrets, run.instance.options, "token");
  if (!token) return std::unexpected("missing bot_token");
  // Every masked text also hides the token as it was read.
  run.instance.secrets["_read_bot_token"] = *token;
  const auto client = http_client(*run.shutdown);
  std::int64_t offset = 0;
  // Telegram refuses getUpdates while a webhook is set, so the webhook is removed before the first
  // poll, and the updates that are waiting are kept.
  log_info(kTarget, run, "telegram long-poll starting");
  (void)core::http::send(
      json_request("POST", method_url(*token, "deleteWebhook"), {{"drop_pending_updates", false}}),
      client);
  if (auto menu_set = register_bot_commands(client, *token); !menu_set)
    log_warn(kTarget, run, "telegram setMyCommands failed: " + menu_set.error());

  const auto pause = [&](std::chrono::seconds span) {
    return wait_unless_stopped(*run.shutdown, span);
  };
  while (!stop_requested(run)) {
    // Telegram holds the request open for up to 25 s when nothing is new. That must stay below the
    // client's limit of 30 s, or each quiet period would end as a time-out and be reported as a
    // failure.
    core::http::Request request{
        method_url(*token, "getUpdates") + "?timeout=25&offset=" + std::to_string(offset), {}};
    auto response = core::http::get(request, client);
    // Checked before the error, because a stop cuts the running request short and that is not a
    // poll failure.
    if (stop_requested(run)) return {};
    if (!response) {
      const auto failure =
          "telegram poll error: " + request_failure(response.error(), run.instance);
      log_warn(kTarget, run, failure);
      report_failed(run, failure);
      if (!pause(std::chrono::seconds(3))) return {};
      continue;
    }
    const auto answer = parse_body(response->body);
    const auto& result = member(answer, "result");
    // An answer that is not ok, not JSON or has no updates waits before the next poll: a
    // proxy's error page must not turn the poll into a busy loop.
    if (!answer.is_object() || member(answer, "ok") != Json(true) || !result.is_array()) {
      report_failed(run, "telegram getUpdates " + status_words(response->status) + ": " +
                             text_member(answer, "description").value_or("no updates answer"));
      if (!pause(std::chrono::seconds(2))) return {};
      continue;
    }
    report_connected(run);
    for (const auto& update : result) {
      if (!update.is_object()) continue;
      // The next poll asks from the id after this one, which also tells Telegram that the earlier
      // updates are done: after update 100 the offset is 101. It moves before the update is
      // handled, so one that gives no record is not fetched again. The limit keeps the addition
      // from overflowing.
      if (const auto id = whole_i64(member(update, "update_id"));
          id && *id < std::numeric_limits<std::int64_t>::max())
        offset = *id + 1;
      // Waits while the bridge's queue is full, so a slow bridge holds back the next poll and the
      // updates stay with Telegram meanwhile.
      handle_update(run, client, *token, update);
    }
  }
  return {};
}

// The functions capture nothing and read the token from the instance on each call, so one sender
// serves any number of bots.
outbound::Sender sender() {
  outbound::Sender s;
  s.send_text = [](const OutboundInstance& instance,
                   const outbound::TextMessage& message) -> outbound::SendResult {
    auto token = bot_token(instance.secrets);
    if (!token) return std::unexpected(token.error());
    auto sent =
        send_message(*token, "sendMessage",
                     set_thread_id(Json{{"chat_id", message.chat_id}, {"text", message.text}},
                                   message.thread_id));
    // send_message knows just the token; here the text is masked once more with all secrets of the
    // instance.
    if (!sent) return std::unexpected(failure_text(sent.error(), instance.secrets));
    return {};
  };
  s.send_card = [](const OutboundInstance& instance,
                   const outbound::CardMessage& message) -> outbound::SendResult {
    auto token = bot_token(instance.secrets);
    if (!token) return std::unexpected(token.error());
    auto body =
        set_thread_id(outbound::telegram_card_body(message.card, message.chat_id, std::nullopt),
                      message.thread_id);
    auto sent = send_message(*token, "sendMessage", std::move(body));
    if (!sent) return std::unexpected(failure_text(sent.error(), instance.secrets));
    return {};
  };
  // Replaces the content of a card that is already in the chat, using the same two tries as a new
  // message.
  s.edit_card = [](const OutboundInstance& instance, const std::string& message_id,
                   const outbound::CardMessage& message) -> outbound::SendResult {
    auto token = bot_token(instance.secrets);
    if (!token) return std::unexpected(token.error());
    // The bridge keeps message ids as text and Telegram wants a number, so an id like "abc" fails
    // here, before any request is made.
    const auto id = parse_i64(message_id);
    if (!id)
      return std::unexpected("telegram editMessageText: message id " + message_id +
                             " is not a number");
    auto body =
        set_thread_id(outbound::telegram_card_body(message.card, message.chat_id, std::nullopt),
                      message.thread_id);
    body["message_id"] = *id;
    auto sent = send_message(*token, "editMessageText", std::move(body));
    if (!sent) return std::unexpected(failure_text(sent.error(), instance.secrets));
    return {};
  };
  return s;
}

}  // namespace vorrel::remote_im::channels::telegram
