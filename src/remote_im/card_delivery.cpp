/*
 * Reshapes a picker card, given as JSON, into the body or text a chat platform takes, and works
 * out the id type and bot token a request needs. The card builders read fields through two shared
 * lookup helpers that give a default for a missing or mistyped field, so an incomplete card still
 * yields a message. Nothing is sent or stored here; each result goes back to the caller.
 */
#include "remote_im/card_delivery.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vorrel::remote_im::outbound {
namespace {

using core::json::Json;

// The result points into `value`, so it is good only while that document lives unchanged. The
// contains test comes first because at() throws on an absent path.
const Json* at_pointer(const Json& value, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!value.contains(ptr)) return nullptr;
  return &value.at(ptr);
}

std::string text_at(const Json& value, const char* pointer, std::string_view fallback) {
  const auto* found = at_pointer(value, pointer);
  return found && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

}  // namespace

std::string feishu_card_content(const Json& card) {
  return card.dump();
}

std::string_view feishu_receive_id_type(std::string_view chat_id) {
  if (chat_id.starts_with("ou_") || chat_id.starts_with("on_")) return "open_id";
  if (chat_id.starts_with("cli_")) return "app_id";
  return "chat_id";
}

Json dingtalk_action_card(const Json& card) {
  std::string title;
  if (const auto* t = at_pointer(card, "/header/title/text")) {
    // A "text" that is present but not a string takes the default at once; "content" is consulted
    // only when "text" is absent.
    title = t->is_string() ? t->get<std::string>() : "Vorrel Remote IM";
  } else {
    title = text_at(card, "/header/title/content", "Vorrel Remote IM");
  }
  Json buttons = Json::array();
  if (const auto* actions = at_pointer(card, "/contents/1/actions");
      actions && actions->is_array()) {
    for (const auto& action : *actions) {
      // find runs only on an object, and the two tests below check is_object before touching the
      // iterators, so the default-built ones are never compared or read. A bare number in the
      // array becomes a button titled "·" with an empty payload.
      const auto t = action.is_object() ? action.find("title") : Json::const_iterator{};
      const auto id = action.is_object() ? action.find("actionId") : Json::const_iterator{};
      const bool has_title = action.is_object() && t != action.end() && t->is_string();
      const bool has_id = action.is_object() && id != action.end() && id->is_string();
      buttons.push_back({{"title", has_title ? t->get<std::string>() : std::string("·")},
                         {"actionURL", "dtmd://dingtalkclient/sendMessage?content=" +
                                           core::text::percent_encode(
                                               has_id ? id->get_ref<const std::string&>() : "")}});
    }
  }
  return {{"msgtype", "actionCard"},
          {"actionCard",
           {{"title", title},
            {"text", text_at(card, "/contents/0/text", "Select:")},
            {"btns", buttons},
            {"btnOrientation", "0"}}}};
}

Json telegram_card_body(const Json& card, const std::string& chat_id,
                        const std::optional<std::string>& thread_id) {
  Json body = {{"chat_id", chat_id}, {"text", text_at(card, "/text", "Select:")}};
  const auto markup = card.is_object() ? card.find("reply_markup") : Json::const_iterator{};
  body["reply_markup"] =
      card.is_object() && markup != card.end() ? *markup : Json{{"inline_keyboard", Json::array()}};
  // Both the error code and the end position count: "42" is added as 42, "42a" stops early, and an
  // empty or out-of-range text fails. In the last three cases the body goes out without the field.
  if (thread_id) {
    std::int64_t id = 0;
    const auto& t = *thread_id;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
    if (ec == std::errc{} && end == t.data() + t.size()) body["message_thread_id"] = id;
  }
  return body;
}

std::string card_text_fallback(const Json& card) {
  const std::string text = text_at(card, "/header/title/content", "Select:") + "\n" + card.dump();
  return core::text::truncate_chars(text, 2000);
}

std::expected<std::string, std::string> bot_token(
    const std::map<std::string, std::string>& secrets) {
  auto found = secrets.find("bot_token");
  if (found == secrets.end()) found = secrets.find("token");
  if (found == secrets.end() || found->second.empty()) return std::unexpected("missing bot_token");
  return found->second;
}

}  // namespace vorrel::remote_im::outbound
