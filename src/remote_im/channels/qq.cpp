#include "remote_im/channels/qq.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"

namespace vorrel::remote_im::channels::qq {

using core::json::Json;

namespace {

enum class ChatKind { Group, Private };

// How each chat was last seen, by instance and chat id, since the start.
struct SeenChats {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, ChatKind> kinds;
};
SeenChats& seen_chats() {
  static SeenChats chats;
  return chats;
}

void remember(const InboundMessage& message) {
  auto& chats = seen_chats();
  std::lock_guard lock(chats.mutex);
  chats.kinds[{message.instance_id, message.chat_id}] =
      message.chat_type == "group" ? ChatKind::Group : ChatKind::Private;
}

std::optional<ChatKind> seen_as(const std::string& instance_id, const std::string& chat_id) {
  auto& chats = seen_chats();
  std::lock_guard lock(chats.mutex);
  const auto found = chats.kinds.find({instance_id, chat_id});
  if (found == chats.kinds.end()) return std::nullopt;
  return found->second;
}

// A number in decimal, text as it is, anything else empty.
std::string id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  return {};
}

std::optional<std::string> non_empty_text(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_string() || found->get<std::string>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

// The chat id as a signed 64-bit decimal number, else null.
Json id_value(const std::string& chat_id) {
  std::string_view digits = chat_id;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && chat_id.front() == '+')) return nullptr;
  std::int64_t value = 0;
  const auto* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return nullptr;
  return value;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// OneBot answers a refused action with HTTP 200 too: "status" "failed" and a return code other
// than 0 (done) or 1 (queued) in the body say the message did not go out.
std::optional<std::string> refused_action(const std::string& body) {
  const auto answer = Json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto code = answer.find("retcode");
  const bool coded = code != answer.end() && code->is_number_integer();
  const bool failed = text_member(answer, "status") == std::optional<std::string>("failed");
  if (!failed && (!coded || *code == 0 || *code == 1)) return std::nullopt;
  std::string words = coded ? "retcode " + code->dump() : std::string("failed");
  auto said = text_member(answer, "wording");
  if (!said || said->empty()) said = text_member(answer, "msg");
  if (said && !said->empty()) words += ": " + *said;
  return words;
}

std::expected<void, std::string> one_connection(const ConnectorRun& run, const std::string& address,
                                                const std::function<bool()>& stopped) {
  auto options = gateway_ws_options();
  options.allow_plain = true;
  auto socket = GatewaySocket::open(address, options, stopped);
  if (!socket) return std::unexpected("qq ws: " + socket.error());
  SocketHandlers handlers;
  handlers.on_text = [&](const std::string& text) -> SocketVerdict {
    auto parsed = core::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto post_type = parsed->value("post_type", Json());
    if (!post_type.is_string() || post_type != "message") return std::nullopt;
    if (auto message = parse_onebot_event(run.instance, *parsed)) {
      remember(*message);
      deliver(run, std::move(*message));
    }
    return std::nullopt;
  };
  report_connected(run);
  return drive_socket(**socket, stopped, handlers);
}

}  // namespace

std::optional<InboundMessage> parse_onebot_event(const ChannelInstance& instance,
                                                 const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto text = non_empty_text(event, "raw_message");
  if (!text) text = non_empty_text(event, "message");
  if (!text) return std::nullopt;
  InboundMessage message;
  message.channel = instance.channel;
  message.instance_id = instance.id;
  message.sender_id = id_text(event.value("user_id", Json()));
  if (auto group = event.find("group_id"); group != event.end()) {
    message.chat_type = "group";
    const auto chat = id_text(*group);
    message.chat_id = group->is_string() || group->is_number_integer() ? chat : message.sender_id;
    message.mentioned = text->find("[CQ:at") != std::string::npos;
  } else {
    message.chat_type = "p2p";
    message.chat_id = message.sender_id;
    message.mentioned = true;
  }
  if (auto id = event.find("message_id"); id != event.end()) message.message_id = id->dump();
  message.text = std::move(*text);
  return message;
}

std::string connection_address(const std::string& url, const std::string& token) {
  if (token.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?access_token=" : "&access_token=") + token;
}

std::expected<void, std::string> run_onebot_ws(const ConnectorRun& run) {
  auto url = secret_or_option(run.instance.secrets, run.instance.options, "ws_url");
  if (!url) url = secret_or_option(run.instance.secrets, run.instance.options, "url");
  if (!url) return std::unexpected(std::string("qq: missing ws_url"));
  const auto token = secret_or_option(run.instance.secrets, run.instance.options, "token");
  const auto address = connection_address(*url, token.value_or(""));
  // The configured address without its query, where an access token may travel.
  logging::info(kLogTarget, "qq OneBot WS starting",
                {logging::field("instance", run.instance.id),
                 logging::field("ws_url", url->substr(0, url->find('?')))});
  const auto stopped = [&run] { return stop_requested(run); };
  gateway_reconnect_loop(run, kLogTarget,
                         "qq: ", [&] { return one_connection(run, address, stopped); });
  return {};
}

outbound::SendResult send_text(const OutboundInstance& instance,
                               const outbound::TextMessage& message) {
  auto base = exact_secret(instance.secrets, {"http_url", "api_base"});
  if (!base)
    if (auto ws = exact_secret(instance.secrets, {"ws_url"}))
      base = replace_all(replace_all(*ws, "ws://", "http://"), "wss://", "https://");
  if (!base) return std::unexpected(std::string("qq: missing http_url for send"));
  while (base->ends_with('/')) base->pop_back();
  const auto token = exact_secret(instance.secrets, {"token"});
  const auto id = id_value(message.chat_id);
  const auto instance_id = exact_secret(instance.secrets, {"_instance_id"}).value_or("");
  const auto text = markup::for_channel("qq", message.text);

  std::vector<std::pair<std::string, Json>> attempts;
  if (auto kind = seen_as(instance_id, message.chat_id); kind == ChatKind::Group) {
    attempts.push_back({"send_group_msg", Json{{"group_id", id}, {"message", text}}});
  } else if (kind == ChatKind::Private) {
    attempts.push_back({"send_private_msg", Json{{"user_id", id}, {"message", text}}});
  } else {
    const Json both{{"group_id", id}, {"user_id", id}, {"message", text}};
    attempts.push_back({"send_group_msg", both});
    attempts.push_back({"send_private_msg", both});
  }

  std::string last;
  for (const auto& [action, body] : attempts) {
    core::http::Request request{*base + "/" + action, {}, "POST", core::json::compact(body)};
    request.headers.push_back({"Content-Type", "application/json", false});
    if (token && !token->empty())
      request.headers.push_back({"Authorization", "Bearer " + *token, true});
    auto response = core::http::send(request, http_client());
    if (!response) {
      last = failure_text(response.error(), instance.secrets);
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      last = status_words(*response);
      continue;
    }
    const auto refused = refused_action(response->body);
    if (!refused) return {};
    last = failure_text(*refused, instance.secrets);
  }
  return std::unexpected("qq send: " + last);
}

}  // namespace vorrel::remote_im::channels::qq
