/*
 * Keeps a DingTalk stream connection open, turns its text frames into inbound messages and posts
 * replies. A run loops over sessions; each asks the open endpoint for a socket address and ticket,
 * then answers every text frame it is handed. A session webhook that comes with a message is
 * recorded under instance and chat before delivery, so a reply can already find it. Sending looks
 * that URL up, falls back to a configured one, and posts text or a card. The URLs live in one file
 * per instance or, for ids unfit as file names, in a mutex-guarded map.
 */
#include "remote_im/channels/dingtalk.hpp"

#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/card_delivery.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"
#include "store/data_root.hpp"

namespace vorrel::remote_im::channels::dingtalk {

using core::json::Json;

namespace {

// Null and non-string values both give the fallback, so a lookup result can be passed straight in.
std::string text_of(const Json* value, std::string fallback = {}) {
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

// The first entry of an "actionIds" array wins over a plain "actionId". An empty array, or one
// whose first entry is not a string, falls through to the second form.
std::optional<std::string> action_id(const Json& message) {
  if (const Json* ids = workplace_common::first_of(message, {"actionIds"});
      ids && ids->is_array() && !ids->empty() && (*ids)[0].is_string())
    return (*ids)[0].get<std::string>();
  if (const Json* id = workplace_common::first_of(message, {"actionId"}); id && id->is_string())
    return id->get<std::string>();
  return std::nullopt;
}

// In-memory copy for instances whose id may not name a file.
struct MemoryStore {
  // Held for each access to `urls`, which is keyed by instance id and then by chat id.
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::string>> urls;
};
MemoryStore& memory() {
  // Built on first use, which the language makes thread-safe, and kept until the process ends; a
  // restart loses these URLs.
  static MemoryStore store;
  return store;
}

}  // namespace

// The separator depends on whether the endpoint already has a query: one ending in "/c" becomes
// "/c?ticket=T", one ending in "/c?a=1" becomes "/c?a=1&ticket=T". A ticket that is null, not a
// string or empty leaves the endpoint as it is.
std::string socket_url(const std::string& endpoint, const Json& ticket) {
  if (!ticket.is_string() || ticket.get<std::string>().empty()) return endpoint;
  return endpoint + (endpoint.find('?') != std::string::npos ? "&ticket=" : "?ticket=") +
         ticket.get<std::string>();
}

// Tests a frame in order for a system or ping frame, a card press and an ordinary message, and
// returns at the first that fits. The reading may come back empty; the caller still acknowledges
// such a frame.
FrameReading read_frame(const ChannelInstance& instance, std::string_view frame_text) {
  FrameReading out;
  // With exceptions off, bad JSON parses to a discarded value. An empty object takes its place, so
  // the lookups below find nothing and the reading ends up empty.
  Json frame = Json::parse(frame_text, nullptr, false);
  if (frame.is_discarded()) frame = Json::object();
  const Json* headers = workplace_common::first_of(frame, {"headers"});
  const bool ping = headers && headers->is_object() && headers->contains("topic") &&
                    (*headers)["topic"] == "ping";
  if (text_of(workplace_common::first_of(frame, {"type"})) == "SYSTEM" || ping) {
    Json reply = Json::object();
    reply["code"] = 200;
    // The incoming headers are copied whole into the answer, so whatever the gateway put there
    // comes back to it.
    reply["headers"] = headers ? *headers : Json::object();
    out.system_reply = reply.dump();
    return out;
  }
  // The message may sit under "data", under "body" or be the frame itself, and it may be an object
  // or a string of JSON that needs a second parse.
  const Json* payload = workplace_common::first_of(frame, {"data"});
  if (!payload) payload = workplace_common::first_of(frame, {"body"});
  Json message = payload ? *payload : frame;
  if (message.is_string()) {
    message = Json::parse(message.get<std::string>(), nullptr, false);
    if (message.is_discarded()) message = Json::object();
  }

  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.sender_id = text_of(workplace_common::first_of(message, {"senderStaffId", "senderId"}));
  // Set without looking at the message, so group texts and card presses alike count as addressed
  // to the bot.
  m.mentioned = true;
  // A press becomes text with the card action prefix: the id "cancel" gives
  // "__card_action__:cancel". It returns before the text and webhook steps, so it is marked "p2p"
  // and carries no session webhook; without a conversation id its chat is "card".
  if (auto action = action_id(message)) {
    m.message_id = text_of(workplace_common::first_of(message, {"msgId"}));
    m.chat_id =
        text_of(workplace_common::first_of(message, {"conversationId", "conversation_id"}), "card");
    m.chat_type = "p2p";
    m.text = "__card_action__:" + *action;
    out.message = std::move(m);
    return out;
  }
  const std::string type =
      text_of(workplace_common::first_of(message, {"msgtype", "msgType"}), "text");
  std::string text;
  // A nested value that is found settles the text even when it is not a string, which reads as
  // empty. The top-level "content" is tried only when there is no nested one.
  if (const Json* content = workplace_common::json_at(message, {"text", "content"}))
    text = text_of(content);
  else
    text = text_of(workplace_common::first_of(message, {"content"}));
  text = std::string(core::text::trim_unicode(text));
  if (type == "file" || type == "image" || type == "picture") {
    // The download code is looked for in three places, first match first. An image with code "abc"
    // and no text gives "请查看附件 [image:abc]"; with the text "hi" it gives "hi", a line feed and
    // "[image:abc]".
    const Json* code = workplace_common::json_at(message, {"content", "downloadCode"});
    if (!code) code = workplace_common::json_at(message, {"content", "pictureDownloadCode"});
    if (!code) code = workplace_common::first_of(message, {"downloadCode"});
    if (code && code->is_string() && !code->get<std::string>().empty()) {
      std::string tag = "[" + type + ":" + code->get<std::string>() + "]";
      text = text.empty() ? "请查看附件 " + tag : text + "\n" + tag;
    }
  }
  // Neither text nor a usable download code: the message is dropped here, and its session webhook
  // with it.
  if (text.empty()) return out;
  m.message_id = text_of(workplace_common::first_of(message, {"msgId", "msgid"}));
  m.chat_id = text_of(workplace_common::first_of(message, {"conversationId", "conversation_id"}));
  // Only the string "2" means a group; a missing or any other conversation type is treated as a
  // private chat.
  m.chat_type = text_of(workplace_common::first_of(message, {"conversationType"}), "1") == "2"
                    ? "group"
                    : "p2p";
  m.text = std::move(text);
  if (const Json* hook = workplace_common::first_of(message, {"sessionWebhook"});
      hook && hook->is_string())
    out.session_webhook = hook->get<std::string>();
  out.message = std::move(m);
  return out;
}

// Compares lower-cased authorities, port included. With a base authority of "d.test", the hosts
// "D.test" and "a.d.test" pass, while "xd.test" fails because the suffix must start with a dot.
bool webhook_allowed(std::string_view url) {
  std::string base = hosts::base("DINGTALK_WEBHOOK");
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || !std::string_view(base).starts_with(kScheme)) return false;
  // Takes what lies between the scheme and the first "/", "?" or "#". Both inputs have passed the
  // prefix test above, which remove_prefix needs, as it must not cut more than the view holds.
  auto authority = [&](std::string_view u) {
    u.remove_prefix(kScheme.size());
    return core::text::ascii_lower(u.substr(0, u.find_first_of("/?#")));
  };
  const std::string host = authority(url);
  const std::string allowed = authority(base);
  // With an "@" the authority would hold user info as well as the host. An empty base would reduce
  // the suffix to a lone ".", which matches any host with a trailing dot.
  if (host.find('@') != std::string::npos || allowed.empty()) return false;
  return host == allowed || host.ends_with("." + allowed);
}

// The id goes into the file name as it stands, so both callers here test it with id_names_a_file
// first.
std::filesystem::path webhook_store_path(const std::string& instance_id) {
  return store::app_data_root() / "remote" / "dingtalk-webhooks" / (instance_id + ".json");
}

// A refused URL is logged and dropped, and whatever was recorded earlier for the chat stays. An
// accepted one is filed under the chat id, in memory or on disk by the same id test that
// `session_webhook` uses; the two must agree or a stored URL is not found.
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
    // The URL is copied into `found` while the lock is held, so the result does not depend on the
    // map afterwards.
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

std::expected<void, std::string> stream_session(const ConnectorRun& run,
                                                const std::string& client_id,
                                                const std::string& client_secret) {
  const Json open = {{"clientId", client_id},
                     {"clientSecret", client_secret},
                     {"subscriptions", Json::array({{{"type", "CALLBACK"}, {"topic", "*"}}})},
                     {"ua", "vorrel-app-remote-im/1.0"},
                     {"localIp", "127.0.0.1"}};
  auto answer =
      workplace_common::post_json(hosts::base("DINGTALK") + "/v1.0/gateway/connections/open", open);
  if (!answer) return std::unexpected("dingtalk open: " + answer.error());
  Json body = Json::parse(answer->body, nullptr, false);
  if (body.is_discarded()) return std::unexpected("dingtalk open: the answer is not JSON");
  // The body was parsed before this status test because the error detail comes out of it:
  // "message" first, then "code", else an excerpt of the whole.
  if (!workplace_common::is_success(answer->status)) {
    std::string detail;
    if (const Json* m = workplace_common::first_of(body, {"message"}))
      detail = m->dump();
    else if (const Json* c = workplace_common::first_of(body, {"code"}))
      detail = c->dump();
    else
      detail = workplace_common::excerpt(body.dump());
    return std::unexpected("dingtalk open HTTP " + workplace_common::status_words(answer->status) +
                           ": " + detail);
  }
  const Json* endpoint = workplace_common::first_of(body, {"endpoint"});
  if (!endpoint || !endpoint->is_string()) return std::unexpected("dingtalk: missing endpoint");
  const Json* ticket = workplace_common::first_of(body, {"ticket"});
  // An absent ticket is passed on as JSON null, which `socket_url` takes as no ticket.
  const std::string url = socket_url(endpoint->get<std::string>(), ticket ? *ticket : Json());

  // Both callbacks return the texts to send back. The first reports the connection and sends
  // nothing; the second gives one answer per frame.
  return workplace_common::run_text_socket(
      *run.shutdown, url, "dingtalk ws: ",
      {[&] {
         report_connected(run);
         return std::vector<std::string>{};
       },
       [&](const std::string& text) {
         FrameReading reading = read_frame(run.instance, text);
         if (reading.system_reply) return std::vector<std::string>{*reading.system_reply};
         if (reading.message) {
           // The webhook is recorded first because the chat id is still needed here, and the
           // message is moved away by the delivery.
           if (reading.session_webhook)
             record_session_webhook(run.instance.id, reading.message->chat_id,
                                    *reading.session_webhook);
           (void)deliver(run, std::move(*reading.message));
         }
         // This acknowledgement also answers frames that held no message, and it does not depend
         // on what deliver returned.
         return std::vector<std::string>{std::string(kCallbackAck)};
       }});
}

// Missing credentials end the run at once with an error, since retrying could not supply them.
// Later failures are logged, reported and followed by another session after a wait.
std::expected<void, std::string> run_stream(ConnectorRun run) {
  const auto& secrets = run.instance.secrets;
  const auto& options = run.instance.options;
  auto id = secret_or_option(secrets, options, "client_id");
  if (!id) id = secret_or_option(secrets, options, "app_key");
  if (!id) return std::unexpected("missing client_id");
  auto secret = secret_or_option(secrets, options, "client_secret");
  if (!secret) secret = secret_or_option(secrets, options, "app_secret");
  if (!secret) return std::unexpected("missing client_secret");
  log_info(kLogTarget, run, "dingtalk stream connector starting (real gateway)");
  // Declared outside the loop so that successive waits draw on one delay state.
  ReconnectDelay delay;
  while (!stop_requested(run)) {
    auto ended = stream_session(run, *id, *secret);
    if (ended) {
      // A stop after a session that ended without error counts as success; a stop found after a
      // failed one returns that failure.
      if (stop_requested(run)) return {};
      log_warn(kLogTarget, run, "dingtalk stream closed; reconnecting");
    } else {
      log_error(kLogTarget, run, "dingtalk stream: " + failure_text(ended.error(), run.instance));
      report_failed(run, "dingtalk stream: " + ended.error());
      if (stop_requested(run)) return std::unexpected(ended.error());
    }
    // A stop during the wait ends the run without an error, even when the session before it
    // failed.
    if (!wait_unless_stopped(*run.shutdown, delay.take())) return {};
  }
  return {};
}

// The instance id travels in the secrets map as "_instance_id"; without it the lookup runs with an
// empty id. An empty "webhook" secret is returned as it is and ends the search, which is why the
// senders also test for an empty URL.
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
  // An expired session webhook or a refused robot answers 200 with its errcode.
  return workplace_common::post_message(url, body, "dingtalk send: ");
}

// Logs the dropped reply and builds the error text, so both senders report it in the same words.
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
  // Only a card the platform refused goes again as its text: one whose post got no answer may be
  // in the chat already, and its text after it would say the same twice.
  auto answer = workplace_common::post_json(*url, outbound::dingtalk_action_card(card.card));
  if (!answer) return std::unexpected(answer.error());
  if (workplace_common::is_success(answer->status) && !workplace_common::refusal_in_body(*answer))
    return {};
  // `send_reply` looks the URL up afresh, so a session webhook recorded in the meantime is the one
  // used.
  return send_reply(instance.secrets, card.chat_id, outbound::card_text_fallback(card.card));
}

}  // namespace vorrel::remote_im::channels::dingtalk
