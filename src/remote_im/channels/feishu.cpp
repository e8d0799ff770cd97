#include "remote_im/channels/feishu.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::channels::feishu {

using core::json::Json;

namespace {

// The value at an object path such as {"event", "action"}; null when any step is missing.
std::string text_at(const Json& object, std::string_view key, std::string fallback = {}) {
  const Json* v = workplace_common::json_at(object, {key});
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::string strip_scheme_prefixes(std::string host) {
  while (host.starts_with("https://")) host.erase(0, 8);
  while (host.starts_with("http://")) host.erase(0, 7);
  return host;
}

std::string event_type(const Json& payload) {
  if (const Json* v = workplace_common::json_at(payload, {"header", "event_type"}))
    return v->is_string() ? v->get<std::string>() : std::string();
  return text_at(payload, "type");
}

// Every "@" and what follows it up to the next white space go; the white space stays.
std::string remove_mentions(std::string_view text) {
  std::string out;
  bool in_mention = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = core::text::decode_utf8_at(text, i, len);
    if (cp == U'@') {
      in_mention = true;
    } else if (core::text::is_unicode_space(cp)) {
      in_mention = false;
    }
    if (!in_mention) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

bool mentions_bot(const Json& message) {
  const Json* mentions = workplace_common::json_at(message, {"mentions"});
  if (!mentions || !mentions->is_array()) return false;
  for (const auto& m : *mentions) {
    if (!m.is_object()) continue;
    if (const Json* id = workplace_common::json_at(m, {"id", "open_id"});
        id && id->is_string() && id->get<std::string>().starts_with("ou_"))
      return true;
    if (const Json* name = workplace_common::json_at(m, {"name"}); name && name->is_string()) {
      const auto n = name->get<std::string>();
      if (n.find("bot") != std::string::npos || n.find("机器人") != std::string::npos) return true;
    }
    if (m.contains("key")) return true;
  }
  return false;
}

}  // namespace

std::string api_base(std::string_view channel, const Json& options) {
  if (const Json* domain = workplace_common::json_at(options, {"domain"});
      domain && domain->is_string()) {
    std::string trimmed(core::text::trim_unicode(domain->get<std::string>()));
    if (!trimmed.empty()) return strip_scheme_prefixes(trimmed);
  }
  return strip_scheme_prefixes(hosts::base(channel == "lark" ? "LARK_OPEN" : "FEISHU_OPEN"));
}

std::optional<std::int32_t> service_id_from_url(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "service_id") {
      std::string_view value = piece.substr(eq + 1);
      if (value.starts_with('+')) value.remove_prefix(1);
      std::int32_t id = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return std::nullopt;
      return id;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string message_text(std::string_view message_type, const Json& content) {
  std::string text;
  bool from_text_member = false;
  if (const Json* t = workplace_common::json_at(content, {"text"});
      t && t->is_string() && !t->get<std::string>().empty()) {
    text = t->get<std::string>();
    from_text_member = true;
  } else if (const Json* title = workplace_common::json_at(content, {"title"});
             title && title->is_string()) {
    text = title->get<std::string>();
    from_text_member = !text.empty();
  }
  const bool attachment_kind =
      message_type == "file" || message_type == "image" || message_type == "audio";
  if (from_text_member && !attachment_kind) return text;
  if (!content.is_object()) return text;
  const Json* key = workplace_common::json_at(content, {"image_key"});
  if (!key) key = workplace_common::json_at(content, {"file_key"});
  if (!key || !key->is_string()) return text;
  std::string mark = "[" + std::string(message_type) + ":" + key->get<std::string>() + "]";
  return text.empty() ? "请查看附件 " + mark : text + "\n" + mark;
}

std::optional<InboundMessage> card_action_message(const ChannelInstance& instance,
                                                  const Json& payload) {
  const bool is_card = workplace_common::json_at(payload, {"event", "action"}) ||
                       event_type(payload).find("card.action") != std::string::npos ||
                       workplace_common::json_at(payload, {"action"}) ||
                       workplace_common::json_at(payload, {"action", "value"});
  if (!is_card) return std::nullopt;
  const Json* value = workplace_common::json_at(payload, {"event", "action", "value"});
  if (!value) value = workplace_common::json_at(payload, {"action", "value"});
  if (!value) value = workplace_common::json_at(payload, {"event", "action", "option"});
  if (!value) return std::nullopt;
  std::string value_text = value->is_string() ? value->get<std::string>() : value->dump();
  if (value_text.empty() || value_text == "null") return std::nullopt;

  std::string operator_id;
  for (auto key : {"open_id", "user_id", "union_id"}) {
    if (const Json* v = workplace_common::json_at(payload, {"event", "operator", key})) {
      operator_id = v->is_string() ? v->get<std::string>() : std::string();
      break;
    }
  }
  std::string chat_id;
  if (const Json* c = workplace_common::json_at(payload, {"event", "context", "open_chat_id"});
      c && c->is_string() && !c->get<std::string>().empty())
    chat_id = c->get<std::string>();
  else
    chat_id = operator_id.empty() ? "card" : operator_id;
  const Json* mid = workplace_common::json_at(payload, {"event", "context", "open_message_id"});
  if (!mid) mid = workplace_common::json_at(payload, {"header", "event_id"});
  std::string message_id = mid && mid->is_string() ? mid->get<std::string>() : std::string();

  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.message_id = message_id;
  m.chat_id = chat_id;
  m.chat_type = "p2p";
  m.sender_id = operator_id;
  m.text = "__card_action__:" + value_text;
  m.mentioned = true;
  return m;
}

std::optional<InboundMessage> chat_message(const ChannelInstance& instance, const Json& payload) {
  const Json* event = workplace_common::json_at(payload, {"event"});
  if (!event) event = workplace_common::json_at(payload, {"data", "event"});
  if (!event) event = &payload;
  const Json* message = workplace_common::json_at(*event, {"message"});
  if (!message) return std::nullopt;
  const std::string type = text_at(*message, "message_type", "text");
  Json content = Json::parse(text_at(*message, "content", "{}"), nullptr, false);
  if (content.is_discarded()) content = Json::object();
  std::string text(core::text::trim_unicode(remove_mentions(message_text(type, content))));
  if (text.empty()) return std::nullopt;

  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.chat_id = text_at(*message, "chat_id");
  m.message_id = text_at(*message, "message_id");
  const std::string chat_type = text_at(*message, "chat_type");
  m.chat_type = chat_type == "group" || chat_type == "public" ? "group" : "p2p";
  for (auto key : {"open_id", "user_id"}) {
    if (const Json* v = workplace_common::json_at(*event, {"sender", "sender_id", key})) {
      m.sender_id = v->is_string() ? v->get<std::string>() : std::string();
      break;
    }
  }
  m.text = std::move(text);
  m.mentioned = m.chat_type == "p2p" || mentions_bot(*message);
  return m;
}

void deliver_event(const ChannelInstance& instance, std::string_view payload,
                   InboundQueue& inbound) {
  Json root = Json::parse(payload, nullptr, false);
  if (root.is_discarded()) root = Json::object();
  if (auto card = card_action_message(instance, root)) {
    // The pressed value may carry what the user typed into the card: only its length is logged.
    logging::info(
        kLogTarget, "feishu card.action.trigger",
        {logging::field("instance", instance.id), logging::field("chat_id", card->chat_id),
         logging::field("sender", card->sender_id),
         logging::field("content_len", card->text.size())});
    if (!inbound.push(std::move(*card)))
      logging::error(kLogTarget, "feishu: engine channel closed — card action dropped",
                     {logging::field("instance", instance.id),
                      logging::field("err", std::string("channel closed"))});
    return;
  }
  if (auto message = chat_message(instance, root)) {
    logging::info(
        kLogTarget, "feishu inbound message",
        {logging::field("instance", instance.id), logging::field("chat", message->chat_id),
         logging::field("content_len", message->text.size())});
    if (!inbound.push(std::move(*message)))
      logging::error(kLogTarget, "feishu: engine channel closed — message dropped",
                     {logging::field("instance", instance.id),
                      logging::field("err", std::string("channel closed"))});
  }
}

std::string ack_body(const std::optional<std::string>& complete_payload) {
  if (complete_payload) {
    Json root = Json::parse(*complete_payload, nullptr, false);
    if (!root.is_discarded()) {
      const Json* type = workplace_common::json_at(root, {"header", "event_type"});
      const bool card = (type && type->is_string() &&
                         type->get<std::string>().find("card.action") != std::string::npos) ||
                        workplace_common::json_at(root, {"event", "action"});
      if (card) return R"({"toast":{"content":"已收到","type":"info"}})";
    }
  }
  return R"({"code":200})";
}

std::optional<std::string> PendingParts::add(const std::string& message_id, std::size_t sum,
                                             std::size_t seq, std::string payload) {
  if (sum <= 1) return payload;
  auto it = entries_.find(message_id);
  if (it == entries_.end()) {
    if (sum > kMaxParts) return std::nullopt;
    if (entries_.size() >= kMaxPending) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    it = entries_.emplace(message_id, Entry{std::vector<std::optional<std::string>>(sum)}).first;
    order_.push_back(message_id);
  }
  Entry& entry = it->second;
  if (seq >= entry.parts.size()) return std::nullopt;
  auto& slot = entry.parts[seq];
  entry.bytes = entry.bytes - (slot ? slot->size() : 0) + payload.size();
  slot = std::move(payload);
  auto drop = [&] {
    entries_.erase(it);
    std::erase(order_, message_id);
  };
  if (entry.bytes > kMaxJoined) {
    drop();
    return std::nullopt;
  }
  for (const auto& part : entry.parts)
    if (!part) return std::nullopt;
  std::string joined;
  joined.reserve(entry.bytes);
  for (const auto& part : entry.parts) joined += *part;
  drop();
  return joined;
}

namespace {

bool has_markup(std::string_view text, const std::vector<std::string_view>& lines) {
  static constexpr std::string_view kMarks[] = {"```",   "**",   "~~",    "`",   "\n- ", "\n* ",
                                                "\n1. ", "\n# ", "\n## ", "---", "| ",   "](http"};
  for (auto mark : kMarks)
    if (text.find(mark) != std::string_view::npos) return true;
  for (auto raw : lines) {
    auto line = core::text::trim_unicode(raw);
    if (line.empty()) continue;
    if (line.starts_with('#') || line.starts_with('>')) return true;
    if (line.starts_with('|') && line.ends_with('|')) return true;
  }
  return false;
}

std::size_t table_count(const std::vector<std::string_view>& lines) {
  std::size_t tables = 0;
  bool in_table = false;
  for (auto raw : lines) {
    auto line = core::text::trim_unicode(raw);
    const bool row = line.size() >= 2 && line.starts_with('|') && line.ends_with('|');
    if (row && !in_table) ++tables;
    in_table = row;
  }
  return tables;
}

}  // namespace

RenderedReply render_reply(std::string_view text) {
  const auto lines = core::text::split_lines(text);
  if (!has_markup(text, lines)) return {"text", Json{{"text", text}}.dump()};
  if (table_count(lines) > 5) {
    Json element = {{"tag", "md"}, {"text", text}};
    Json paragraph = Json::array();
    paragraph.push_back(element);
    Json content = Json::array();
    content.push_back(paragraph);
    Json post = Json::object();
    post["zh_cn"]["content"] = content;
    return {"post", post.dump()};
  }
  std::string markdown;
  bool first = true;
  for (auto line : lines) {
    if (!first) markdown += '\n';
    first = false;
    if (line.starts_with("# "))
      markdown += "#### " + std::string(line.substr(2));
    else if (line.starts_with("## "))
      markdown += "#### " + std::string(line.substr(3));
    else
      markdown += line;
  }
  Json element = {{"tag", "markdown"}, {"content", markdown}};
  Json card = Json::object();
  card["schema"] = "2.0";
  card["config"]["wide_screen_mode"] = true;
  card["body"]["elements"] = Json::array();
  card["body"]["elements"].push_back(element);
  return {"interactive", card.dump()};
}

std::string receive_id_type(std::string_view receive_id) {
  if (receive_id.starts_with("ou_") || receive_id.starts_with("on_")) return "open_id";
  if (receive_id.starts_with("cli_")) return "app_id";
  return "chat_id";
}

namespace {

namespace common = workplace_common;

std::string api_url(const OutboundInstance& instance, std::string_view path) {
  return "https://" + api_base(instance.channel, instance.options) + std::string(path);
}

// One reply-or-create round of a rendered message: success, a transport failure, or the status
// and body of the refused create request.
struct Refusal {
  long status = 0;
  std::string body;
};
std::expected<std::optional<Refusal>, std::string> deliver_rendered(
    const OutboundInstance& instance, const std::string& token, const std::string& receive_id,
    const RenderedReply& rendered, const std::optional<std::string>& reply_to) {
  std::vector<core::http::Header> auth = {auth_header("Bearer " + token)};
  if (reply_to && !reply_to->empty()) {
    auto answer = common::post_json(
        api_url(instance, "/open-apis/im/v1/messages/" + path_segment(*reply_to) + "/reply"),
        {{"content", rendered.content}, {"msg_type", rendered.msg_type}}, auth);
    if (!answer) return std::unexpected(answer.error());
    if (common::is_success(answer->status)) return std::nullopt;
  }
  auto answer = common::post_json(
      api_url(instance, "/open-apis/im/v1/messages?receive_id_type=" + receive_id_type(receive_id)),
      {{"receive_id", receive_id}, {"msg_type", rendered.msg_type}, {"content", rendered.content}},
      auth);
  if (!answer) return std::unexpected(answer.error());
  if (common::is_success(answer->status)) return std::nullopt;
  return Refusal{answer->status, common::excerpt(answer->body)};
}

}  // namespace

std::expected<std::string, std::string> tenant_access_token(
    std::string_view channel, const std::map<std::string, std::string>& secrets,
    const Json& options) {
  auto app_id = secret_or_option(secrets, options, "app_id");
  if (!app_id) return std::unexpected("missing app_id");
  auto app_secret = secret_or_option(secrets, options, "app_secret");
  if (!app_secret) return std::unexpected("missing app_secret");
  auto answer = common::post_json(
      "https://" + api_base(channel, options) + "/open-apis/auth/v3/tenant_access_token/internal",
      {{"app_id", *app_id}, {"app_secret", *app_secret}});
  if (!answer) return std::unexpected(answer.error());
  Json body = Json::parse(answer->body, nullptr, false);
  if (body.is_discarded()) return std::unexpected("token response is not JSON");
  if (body.is_object() && body.contains("code") && body["code"].is_number_integer() &&
      body["code"] == 0) {
    if (body.contains("tenant_access_token") && body["tenant_access_token"].is_string())
      return body["tenant_access_token"].get<std::string>();
    return std::unexpected("no tenant_access_token");
  }
  const Json* msg = workplace_common::json_at(body, {"msg"});
  return std::unexpected("token: " +
                         (msg && msg->is_string() ? msg->get<std::string>() : std::string("fail")));
}

outbound::SendResult send_message(const OutboundInstance& instance, const std::string& receive_id,
                                  const std::string& text,
                                  const std::optional<std::string>& reply_to) {
  auto token = tenant_access_token(instance.channel, instance.secrets, instance.options);
  if (!token) return std::unexpected(token.error());
  const RenderedReply rendered = render_reply(text);
  auto first = deliver_rendered(instance, *token, receive_id, rendered, reply_to);
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};
  if (rendered.msg_type != "interactive")
    return std::unexpected("feishu send HTTP " + common::status_words((*first)->status) + ": " +
                           (*first)->body);
  // The platform refused the card: the same words as plain text, with a fresh token.
  auto again = tenant_access_token(instance.channel, instance.secrets, instance.options);
  if (!again) return std::unexpected(again.error());
  const RenderedReply plain{"text", Json{{"text", text}}.dump()};
  auto second = deliver_rendered(instance, *again, receive_id, plain, reply_to);
  if (!second) return std::unexpected(second.error());
  if (!*second) return {};
  return std::unexpected("feishu plain send: " + (*second)->body);
}

outbound::SendResult send_card(const OutboundInstance& instance,
                               const outbound::CardMessage& card) {
  auto token = tenant_access_token(instance.channel, instance.secrets, instance.options);
  if (!token) return std::unexpected(token.error());
  auto result = deliver_rendered(instance, *token, card.chat_id, {"interactive", card.card.dump()},
                                 card.reply_to);
  if (!result) return std::unexpected(result.error());
  if (!*result) return {};
  return std::unexpected("feishu card HTTP " + common::status_words((*result)->status) + ": " +
                         (*result)->body);
}

outbound::SendResult edit_card(const OutboundInstance& instance, const std::string& message_id,
                               const outbound::CardMessage& card) {
  auto token = tenant_access_token(instance.channel, instance.secrets, instance.options);
  if (!token) return std::unexpected(token.error());
  auto answer = common::request(
      "PATCH", api_url(instance, "/open-apis/im/v1/messages/" + path_segment(message_id)),
      {auth_header("Bearer " + *token)}, Json{{"content", card.card.dump()}}.dump());
  if (!answer) return std::unexpected(answer.error());
  if (common::is_success(answer->status)) return {};
  return std::unexpected("feishu card edit HTTP " + common::status_words(answer->status) + ": " +
                         common::excerpt(answer->body));
}

// ---- the long connection ----

namespace {

using pb_frame::PbFrame;
using pb_frame::PbHeader;

constexpr std::chrono::milliseconds kDefaultPingInterval{120'000};
constexpr std::chrono::milliseconds kMinPingPeriod{10'000};
constexpr std::chrono::milliseconds kSocketPoll{50};

// An unsigned decimal header value: an optional "+", then digits only, without overflow.
std::optional<std::size_t> unsigned_value(const std::string* text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

std::int64_t endpoint_code(const Json& response) {
  const Json& code = member(response, "code");
  if (code.is_number_unsigned()) {
    const auto value = code.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
  }
  if (code.is_number_integer()) return code.get<std::int64_t>();
  return -1;
}

std::chrono::milliseconds ping_interval_of(const Json& data) {
  const Json* value = workplace_common::json_at(data, {"ClientConfig", "PingInterval"});
  if (!value) value = workplace_common::json_at(data, {"client_config", "ping_interval"});
  if (value && value->is_number_unsigned())
    return std::chrono::seconds(value->get<std::uint64_t>());
  if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return std::chrono::seconds(value->get<std::int64_t>());
  return kDefaultPingInterval;
}

std::string fresh_message_id() {
  static std::atomic<std::uint64_t> counter = 0;
  if (auto id = store::new_uuid_v4()) return *id;
  return "local-" + std::to_string(++counter);
}

}  // namespace

std::expected<Endpoint, std::string> read_endpoint(const Json& response) {
  if (const auto code = endpoint_code(response); code != 0)
    return std::unexpected("feishu endpoint code=" + std::to_string(code) + ": " +
                           text_member(response, "msg").value_or("endpoint error"));
  const Json& data = member(response, "data");
  const Json& url =
      data.is_object() && data.contains("URL") ? member(data, "URL") : member(data, "url");
  if (!url.is_string()) return std::unexpected("missing WS URL");
  Endpoint endpoint;
  endpoint.url = url.get<std::string>();
  endpoint.service_id = service_id_from_url(endpoint.url).value_or(0);
  endpoint.ping_interval = ping_interval_of(data);
  return endpoint;
}

std::chrono::milliseconds ping_period(std::chrono::milliseconds interval) {
  return std::max(interval, kMinPingPeriod);
}

std::string ping_frame(std::int32_t service_id) {
  PbFrame frame;
  frame.service = service_id;
  frame.headers = {{"type", "ping"}};
  return pb_frame::encode_frame(frame);
}

FrameOutcome handle_frame(const PbFrame& frame, std::int32_t service_id, PendingParts& pending) {
  std::map<std::string, std::string> headers;
  for (const auto& h : frame.headers) headers[h.key] = h.value;
  auto find = [&](const char* key) -> const std::string* {
    auto it = headers.find(key);
    return it == headers.end() ? nullptr : &it->second;
  };
  const std::string* type = find("type");
  if (frame.method != 1 || !type || *type != "event") return {};
  const std::string* id = find("message_id");
  const std::string message_id = id ? *id : fresh_message_id();
  std::size_t sum = unsigned_value(find("sum")).value_or(1);
  if (sum == 0) sum = 1;
  const std::size_t seq = unsigned_value(find("seq")).value_or(0);

  FrameOutcome outcome;
  outcome.payload = pending.add(message_id, sum, seq, frame.payload.value_or(std::string()));
  PbFrame ack;
  ack.seq_id = frame.seq_id;
  ack.log_id = frame.log_id;
  ack.service = service_id;
  ack.method = 1;
  ack.headers = frame.headers;
  ack.headers.push_back({"biz_rt", "1"});
  ack.payload = ack_body(outcome.payload);
  outcome.ack = pb_frame::encode_frame(ack);
  return outcome;
}

std::expected<void, std::string> run_connection(const ConnectorRun& run, const std::string& app_id,
                                                const std::string& app_secret,
                                                const std::string& host) {
  auto answer = workplace_common::post_json("https://" + host + "/callback/ws/endpoint",
                                            Json{{"AppID", app_id}, {"AppSecret", app_secret}},
                                            {{"locale", "zh"}});
  if (!answer) return std::unexpected("endpoint request: " + answer.error());
  const Json response = parse_body(answer->body);
  if (response.is_discarded()) return std::unexpected("endpoint response is not JSON");
  auto endpoint = read_endpoint(response);
  if (!endpoint) return std::unexpected(endpoint.error());

  auto stopped = [&] { return stop_requested(run); };
  auto socket = GatewaySocket::open(endpoint->url, gateway_ws_options(), stopped);
  if (!socket) {
    if (stopped()) return {};
    return std::unexpected("ws connect: " + socket.error());
  }
  report_connected(run);
  HeartbeatTimer pings(ping_period(endpoint->ping_interval));
  PendingParts pending;
  while (true) {
    if (stopped()) {
      (*socket)->close();
      return {};
    }
    if (pings.take() && !(*socket)->send_binary(ping_frame(endpoint->service_id)))
      return std::unexpected("ws ping send failed");
    auto event = (*socket)->next(kSocketPoll);
    switch (event.kind) {
      case SocketEvent::Kind::Idle:
      case SocketEvent::Kind::Text:
        break;
      case SocketEvent::Kind::Ended:
        return {};
      case SocketEvent::Kind::Error:
        return std::unexpected("ws read: " + event.data);
      case SocketEvent::Kind::Binary: {
        auto frame = pb_frame::decode_frame(event.data);
        if (!frame) return std::unexpected("frame decode: " + frame.error());
        auto outcome = handle_frame(*frame, endpoint->service_id, pending);
        if (outcome.ack) (void)(*socket)->send_binary(std::move(*outcome.ack));
        if (outcome.payload && run.inbound)
          deliver_event(run.instance, *outcome.payload, *run.inbound);
        break;
      }
    }
  }
}

std::expected<void, std::string> run_ws(const ConnectorRun& run) {
  const auto& instance = run.instance;
  auto app_id = secret_or_option(instance.secrets, instance.options, "app_id");
  if (!app_id) return std::unexpected("missing app_id");
  auto app_secret = secret_or_option(instance.secrets, instance.options, "app_secret");
  if (!app_secret) return std::unexpected("missing app_secret");
  const std::string host = api_base(instance.channel, instance.options);
  log_info(kLogTarget, run, "feishu connector starting (websocket transport)",
           {logging::field("app_id", *app_id), logging::field("domain", host)});
  ReconnectDelay delay;
  while (true) {
    if (stop_requested(run)) return {};
    if (auto ended = run_connection(run, *app_id, *app_secret, host); ended) {
      if (stop_requested(run)) return {};
      log_warn(kLogTarget, run, "feishu ws closed; reconnecting");
    } else {
      const std::string text = failure_text(ended.error(), instance);
      log_error(kLogTarget, run, "feishu ws error: " + text);
      report_failed(run, "feishu ws error: " + text);
      if (stop_requested(run)) return std::unexpected(text);
    }
    if (!wait_unless_stopped(*run.shutdown, delay.take())) return {};
  }
}

}  // namespace vorrel::remote_im::channels::feishu
