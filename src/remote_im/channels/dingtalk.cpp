#include "remote_im/channels/dingtalk.hpp"

#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/card_delivery.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"
#include "store/data_root.hpp"

namespace vorrel::remote_im::channels::dingtalk {

using core::json::Json;

namespace {

const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return nullptr;
  for (const char* key : keys)
    if (auto it = object.find(key); it != object.end()) return &*it;
  return nullptr;
}

std::string text_of(const Json* value, std::string fallback = {}) {
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

const Json* pointer(const Json& root, std::initializer_list<const char*> path) {
  const Json* node = &root;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::optional<std::string> action_id(const Json& message) {
  if (const Json* ids = first_present(message, {"actionIds"});
      ids && ids->is_array() && !ids->empty() && (*ids)[0].is_string())
    return (*ids)[0].get<std::string>();
  if (const Json* id = first_present(message, {"actionId"}); id && id->is_string())
    return id->get<std::string>();
  return std::nullopt;
}

// In-memory copy for instances whose id may not name a file.
struct MemoryStore {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::string>> urls;
};
MemoryStore& memory() {
  static MemoryStore store;
  return store;
}

}  // namespace

std::string socket_url(const std::string& endpoint, const Json& ticket) {
  if (!ticket.is_string() || ticket.get<std::string>().empty()) return endpoint;
  return endpoint + (endpoint.find('?') != std::string::npos ? "&ticket=" : "?ticket=") +
         ticket.get<std::string>();
}

FrameReading read_frame(const ChannelInstance& instance, std::string_view frame_text) {
  FrameReading out;
  Json frame = Json::parse(frame_text, nullptr, false);
  if (frame.is_discarded()) frame = Json::object();
  const Json* headers = first_present(frame, {"headers"});
  const bool ping = headers && headers->is_object() && headers->contains("topic") &&
                    (*headers)["topic"] == "ping";
  if (text_of(first_present(frame, {"type"})) == "SYSTEM" || ping) {
    Json reply = Json::object();
    reply["code"] = 200;
    reply["headers"] = headers ? *headers : Json::object();
    out.system_reply = reply.dump();
    return out;
  }
  const Json* payload = first_present(frame, {"data"});
  if (!payload) payload = first_present(frame, {"body"});
  Json message = payload ? *payload : frame;
  if (message.is_string()) {
    message = Json::parse(message.get<std::string>(), nullptr, false);
    if (message.is_discarded()) message = Json::object();
  }

  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.sender_id = text_of(first_present(message, {"senderStaffId", "senderId"}));
  m.mentioned = true;
  if (auto action = action_id(message)) {
    m.message_id = text_of(first_present(message, {"msgId"}));
    m.chat_id = text_of(first_present(message, {"conversationId", "conversation_id"}), "card");
    m.chat_type = "p2p";
    m.text = "__card_action__:" + *action;
    out.message = std::move(m);
    return out;
  }
  const std::string type = text_of(first_present(message, {"msgtype", "msgType"}), "text");
  std::string text;
  if (const Json* content = pointer(message, {"text", "content"}))
    text = text_of(content);
  else
    text = text_of(first_present(message, {"content"}));
  text = std::string(core::text::trim_unicode(text));
  if (type == "file" || type == "image" || type == "picture") {
    const Json* code = pointer(message, {"content", "downloadCode"});
    if (!code) code = pointer(message, {"content", "pictureDownloadCode"});
    if (!code) code = first_present(message, {"downloadCode"});
    if (code && code->is_string() && !code->get<std::string>().empty()) {
      std::string tag = "[" + type + ":" + code->get<std::string>() + "]";
      text = text.empty() ? "请查看附件 " + tag : text + "\n" + tag;
    }
  }
  if (text.empty()) return out;
  m.message_id = text_of(first_present(message, {"msgId", "msgid"}));
  m.chat_id = text_of(first_present(message, {"conversationId", "conversation_id"}));
  m.chat_type =
      text_of(first_present(message, {"conversationType"}), "1") == "2" ? "group" : "p2p";
  m.text = std::move(text);
  if (const Json* hook = first_present(message, {"sessionWebhook"}); hook && hook->is_string())
    out.session_webhook = hook->get<std::string>();
  out.message = std::move(m);
  return out;
}

bool webhook_allowed(std::string_view url) {
  std::string base = hosts::base("DINGTALK_WEBHOOK");
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || !std::string_view(base).starts_with(kScheme)) return false;
  auto authority = [&](std::string_view u) {
    u.remove_prefix(kScheme.size());
    return core::text::ascii_lower(u.substr(0, u.find_first_of("/?#")));
  };
  const std::string host = authority(url);
  const std::string allowed = authority(base);
  if (host.find('@') != std::string::npos || allowed.empty()) return false;
  return host == allowed || host.ends_with("." + allowed);
}

std::filesystem::path webhook_store_path(const std::string& instance_id) {
  return store::app_data_root() / "remote" / "dingtalk-webhooks" / (instance_id + ".json");
}

void record_session_webhook(const std::string& instance_id, const std::string& chat_id,
                            const std::string& url) {
  if (!webhook_allowed(url)) {
    logging::warn(kLogTarget, "dingtalk: sessionWebhook host not allowed",
                    {logging::field("instance", instance_id)});
    return;
  }
  if (!workplace_common::id_names_a_file(instance_id)) {
    std::lock_guard lock(memory().mutex);
    memory().urls[instance_id][chat_id] = url;
    return;
  }
  workplace_common::put_string(webhook_store_path(instance_id), chat_id, url, false);
}

std::optional<std::string> session_webhook(const std::string& instance_id,
                                           const std::string& chat_id) {
  std::optional<std::string> found;
  if (!workplace_common::id_names_a_file(instance_id)) {
    std::lock_guard lock(memory().mutex);
    auto& urls = memory().urls;
    if (auto it = urls.find(instance_id); it != urls.end())
      if (auto url = it->second.find(chat_id); url != it->second.end()) found = url->second;
  } else if (auto stored = workplace_common::read_string_map(webhook_store_path(instance_id))) {
    if (auto url = stored->find(chat_id); url != stored->end()) found = url->second;
  }
  // A file edited by hand is checked again before anything is posted to it.
  if (found && !webhook_allowed(*found)) return std::nullopt;
  return found;
}

std::optional<std::string> reply_url(const std::map<std::string, std::string>& secrets,
                                     const std::string& chat_id) {
  const auto id = secrets.find("_instance_id");
  if (auto url = session_webhook(id == secrets.end() ? std::string() : id->second, chat_id))
    return url;
  for (const char* key : {"webhook", "robot_webhook"})
    if (auto it = secrets.find(key); it != secrets.end()) return it->second;
  return std::nullopt;
}

namespace {

outbound::SendResult post_to(const std::string& url, const Json& body) {
  auto answer = workplace_common::post_json(url, body);
  if (!answer) return std::unexpected(answer.error());
  if (workplace_common::is_success(answer->status)) return {};
  return std::unexpected("dingtalk send: " + workplace_common::status_words(answer->status));
}

std::string no_url(const std::string& chat_id) {
  logging::warn(kLogTarget, "dingtalk: no sessionWebhook; drop reply",
                {logging::field("chat_id", chat_id)});
  return "dingtalk: no sessionWebhook or webhook for chat " + chat_id;
}

}  // namespace

outbound::SendResult send_reply(const std::map<std::string, std::string>& secrets,
                                const std::string& chat_id, const std::string& text) {
  auto url = reply_url(secrets, chat_id);
  if (!url || url->empty()) return std::unexpected(no_url(chat_id));
  return post_to(*url, {{"msgtype", "text"}, {"text", {{"content", text}}}});
}

outbound::SendResult send_card(const OutboundInstance& instance,
                               const outbound::CardMessage& card) {
  auto url = reply_url(instance.secrets, card.chat_id);
  if (!url || url->empty()) return std::unexpected(no_url(card.chat_id));
  if (post_to(*url, outbound::dingtalk_action_card(card.card))) return {};
  return send_reply(instance.secrets, card.chat_id, outbound::card_text_fallback(card.card));
}

}  // namespace vorrel::remote_im::channels::dingtalk
