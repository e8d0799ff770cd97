#include "remote_im/channels/wecom.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/webhook_server.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/files.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::wecom {

using core::json::Json;

namespace {

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string strip_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

std::optional<InboundMessage> message_of(const ChannelInstance& instance, std::string_view body) {
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto first = [&](std::initializer_list<std::string_view> keys) {
    return workplace_common::first_of(json, keys);
  };
  const Json* text = first({"Content", "text"});
  if (!text || !text->is_string() || text->get<std::string>().empty()) return std::nullopt;
  const Json* sender = first({"FromUserName", "from"});
  const Json* id = first({"MsgId"});
  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.message_id = id && id->is_string() ? id->get<std::string>() : std::string();
  m.sender_id = sender && sender->is_string() ? sender->get<std::string>() : std::string();
  m.chat_id = m.sender_id;
  m.chat_type = "p2p";
  m.text = text->get<std::string>();
  m.mentioned = true;
  return m;
}

// Both ids a callback carries are recorded: the nonce of its signature and the message id. A
// repeat of either is the same delivery.
bool first_delivery(webhook::SeenIds& seen, const std::optional<std::string>& signature,
                    const std::string& timestamp, const std::string& nonce,
                    const InboundMessage& message) {
  bool fresh = true;
  if (signature && !core::text::trim_unicode(*signature).empty())
    fresh = seen.first_time("nonce:" + timestamp + ":" + nonce) && fresh;
  if (!message.message_id.empty()) fresh = seen.first_time("msg:" + message.message_id) && fresh;
  return fresh;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode(std::string_view raw) {
  return core::text::lossy_utf8(core::text::percent_decode(raw));
}

std::string callback_signature(std::string_view token, std::string_view timestamp,
                               std::string_view nonce, std::string_view payload) {
  std::array<std::string_view, 4> parts = {token, timestamp, nonce, payload};
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (auto p : parts) joined += p;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha1(), nullptr);
  return core::text::hex_encode_lower({reinterpret_cast<const char*>(digest), size});
}

bool verify_callback(std::string_view callback_token, std::string_view timestamp,
                     std::string_view nonce, std::string_view payload,
                     const std::optional<std::string>& msg_signature,
                     const std::optional<std::string>& header_token, std::uint64_t now) {
  if (header_token && equal_constant_time(*header_token, callback_token)) return true;
  if (!msg_signature) return false;
  auto signature = core::text::trim_unicode(*msg_signature);
  if (signature.empty()) return false;
  if (!equal_constant_time(signature,
                           callback_signature(callback_token, timestamp, nonce, payload)))
    return false;
  auto stamp = parse_i64(core::text::trim_unicode(timestamp));
  if (!stamp) return false;
  const auto current = static_cast<__int128>(now);
  const auto difference = current - static_cast<__int128>(*stamp);
  return difference <= 300 && difference >= -300;
}

CallbackAnswer answer_callback(const ChannelInstance& instance, std::string_view callback_path,
                               std::string_view callback_token,
                               const core::net::HttpRequest& request, std::uint64_t now,
                               webhook::SeenIds* seen) {
  if (strip_trailing_slashes(percent_decode(request.path())) !=
      strip_trailing_slashes(std::string(callback_path)))
    return {webhook::plain(404), std::nullopt};
  const std::string_view query = request.query();
  auto decoded = [&](std::string_view name) -> std::optional<std::string> {
    auto raw = query_param(query, name);
    return raw ? std::optional(percent_decode(*raw)) : std::nullopt;
  };
  const auto signature = decoded("msg_signature");
  const std::string timestamp = decoded("timestamp").value_or("");
  const std::string nonce = decoded("nonce").value_or("");
  const auto echostr = decoded("echostr");
  std::optional<std::string> token;
  for (const auto& [name, value] : request.headers)
    if (core::text::iequals_ascii(name, "x-vorrel-wecom-token")) {
      token = std::string(core::text::trim_unicode(value));
      break;
    }
  const bool verification = request.method.starts_with("GET");
  const std::string body = core::text::lossy_utf8(request.body);
  const std::string_view payload =
      verification ? (echostr ? std::string_view(*echostr) : std::string_view()) : body;
  const bool authentic =
      verify_callback(callback_token, timestamp, nonce, payload, signature, token, now);
  if (verification) {
    if (!authentic) {
      logging::warn(kLogTarget, "wecom: bad or missing callback signature on verify",
                    {logging::field("instance", instance.id)});
      return {webhook::plain(401), std::nullopt};
    }
    if (!echostr) return {webhook::plain(400), std::nullopt};
    return {webhook::plain(200, *echostr), std::nullopt};
  }
  if (!authentic) {
    logging::warn(kLogTarget, "wecom: bad or missing callback signature",
                  {logging::field("instance", instance.id)});
    return {webhook::plain(401), std::nullopt};
  }
  auto message = message_of(instance, body);
  if (message && seen && !first_delivery(*seen, signature, timestamp, nonce, *message)) {
    logging::info(kLogTarget, "wecom: callback delivered again: skipped",
                  {logging::field("instance", instance.id)});
    message.reset();
  }
  return {webhook::plain(200, "success"), std::move(message)};
}

WebhookSettings webhook_settings(const ChannelInstance& instance) {
  WebhookSettings out;
  const auto& options = instance.options;
  std::optional<std::uint16_t> port;
  if (auto text = secret_or_option(instance.secrets, options, "port")) {
    std::string_view v = *text;
    if (v.starts_with('+')) v.remove_prefix(1);
    std::uint16_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (!v.empty() && ec == std::errc() && end == v.data() + v.size()) port = n;
  }
  if (!port && options.is_object() && options.contains("port") &&
      options["port"].is_number_integer() &&
      (options["port"].is_number_unsigned() || options["port"].get<std::int64_t>() >= 0))
    port = static_cast<std::uint16_t>(options["port"].get<std::uint64_t>() & 0xFFFF);
  if (port) out.port = *port;
  if (auto path = secret_or_option(instance.secrets, options, "callback_path"))
    out.callback_path = *path;
  if (auto token = secret_or_option(instance.secrets, options, "callback_token"))
    out.callback_token = std::string(core::text::trim_unicode(*token));
  if (options.is_object()) {
    auto it = options.find("allow_external");
    if (it == options.end()) it = options.find("allowExternal");
    out.allow_external = it != options.end() && it->is_boolean() && it->get<bool>();
  }
  return out;
}

namespace {

void record_loopback_note(const std::string& instance_id) {
  (void)update_channels([&](std::vector<ChannelInstanceDto>& list) {
    for (auto& entry : list) {
      if (entry.id != instance_id) continue;
      entry.last_error = std::string(kLoopbackNote);
      if (entry.has_credentials) entry.status = "configured";
      break;
    }
  });
}

std::expected<void, std::string> run_webhook(const ConnectorRun& run) {
  const WebhookSettings settings = webhook_settings(run.instance);
  if (settings.callback_token.empty())
    return std::unexpected(
        "wecom webhook: missing callback_token (Settings → WeCom requires it; it is the Callback "
        "Token shown in the WeCom admin console)");
  log_info(kLogTarget, run, "wecom webhook server starting",
           {logging::field("port", settings.port), logging::field("path", settings.callback_path),
            logging::field("allow_external", settings.allow_external)});
  const std::string address = settings.allow_external ? "0.0.0.0" : "127.0.0.1";
  auto on_listening = [&](std::uint16_t) {
    report_connected(run);
    if (settings.allow_external)
      (void)set_instance_status(run.instance.id, std::nullopt);
    else
      record_loopback_note(run.instance.id);
    const auto corp = secret_or_option(run.instance.secrets, run.instance.options, "corp_id");
    const auto secret = secret_or_option(run.instance.secrets, run.instance.options, "corp_secret");
    if (corp && secret)
      core::start_detached_thread(
          "wecom-warm-up", [url = hosts::base("WECOM") + "/cgi-bin/gettoken?corpid=" + *corp +
                                  "&corpsecret=" + *secret] {
            (void)workplace_common::request("GET", url, {}, std::nullopt);
          });
  };
  auto seen = std::make_shared<webhook::SeenIds>();
  auto served = webhook::serve(
      run, {address, settings.port, on_listening},
      [instance = run.instance, settings, seen](const core::net::HttpRequest& request) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch())
                .count();
        auto answer =
            answer_callback(instance, settings.callback_path, settings.callback_token, request,
                            now < 0 ? 0 : static_cast<std::uint64_t>(now), seen.get());
        webhook::Answer out{std::move(answer.response), {}};
        if (answer.message) out.messages.push_back(std::move(*answer.message));
        return out;
      });
  if (!served)
    return std::unexpected("wecom bind " + std::to_string(settings.port) + ": " + served.error());
  return {};
}

}  // namespace

std::optional<InboundMessage> socket_message(const ChannelInstance& instance,
                                             std::string_view frame) {
  Json json = Json::parse(frame, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  const Json* text = workplace_common::json_at(json, {"text", "content"});
  if (!text) text = workplace_common::first_of(json, {"content"});
  if (!text || !text->is_string() || text->get<std::string>().empty()) return std::nullopt;
  const Json* from = workplace_common::first_of(json, {"from"});
  const Json* sender = from ? workplace_common::first_of(*from, {"userid", "user_id"}) : nullptr;
  const Json* chat = workplace_common::first_of(json, {"chatid", "chat_id"});
  const Json* id = workplace_common::first_of(json, {"msgid"});
  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  m.message_id = id && id->is_string() ? id->get<std::string>() : std::string();
  m.sender_id = sender && sender->is_string() ? sender->get<std::string>() : std::string();
  m.chat_id = chat && chat->is_string() ? chat->get<std::string>() : m.sender_id;
  m.chat_type = "p2p";
  m.text = text->get<std::string>();
  m.mentioned = true;
  return m;
}

std::expected<void, std::string> run_ws_or_webhook(ConnectorRun run) {
  if (secret_or_option(run.instance.secrets, run.instance.options, "connect_mode") == "webhook")
    return run_webhook(run);
  auto bot_id = secret_or_option(run.instance.secrets, run.instance.options, "bot_id");
  if (!bot_id) return std::unexpected("wecom ws: missing bot_id");
  auto bot_secret = secret_or_option(run.instance.secrets, run.instance.options, "bot_secret");
  if (!bot_secret) return std::unexpected("wecom ws: missing bot_secret");
  log_info(kLogTarget, run, "wecom aibot websocket starting");
  const std::string url =
      hosts::base("WECOM_WS") + "/?bot_id=" + *bot_id + "&bot_secret=" + *bot_secret;
  const std::string auth =
      Json{{"bot_id", *bot_id}, {"bot_secret", *bot_secret}, {"cmd", "auth"}}.dump();
  reconnect_loop(run, kLogTarget, "wecom ws: ", [&] {
    return workplace_common::run_text_socket(
        *run.shutdown, url, "wecom ws connect: ",
        {[&] {
           report_connected(run);
           return std::vector<std::string>{auth};
         },
         [&](const std::string& text) {
           if (auto message = socket_message(run.instance, text))
             (void)deliver(run, std::move(*message));
           return std::vector<std::string>{};
         }});
  });
  return {};
}

outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text,
                               outbound::PieceProgress* progress) {
  namespace common = workplace_common;
  // The platform refuses a text of more than 2048 bytes: a longer one goes out as several, in
  // order, and the first refused piece ends the send.
  const auto pieces = outbound::text_pieces(text, kMaxTextBytes, outbound::Measure::Bytes);
  if (auto hook = secrets.find("webhook"); hook != secrets.end()) {
    return outbound::send_pieces(pieces, progress, [&](const std::string& piece) {
      return common::post_message(
          hook->second, {{"msgtype", "text"}, {"text", {{"content", piece}}}}, "wecom webhook: ");
    });
  }
  const auto corp = secrets.find("corp_id");
  const auto secret = secrets.find("corp_secret");
  if (corp == secrets.end() || secret == secrets.end())
    return std::unexpected("wecom: no webhook or corp_id/corp_secret to send with");
  const std::string api = hosts::base("WECOM");
  auto token_answer = common::request(
      "GET", api + "/cgi-bin/gettoken?corpid=" + corp->second + "&corpsecret=" + secret->second, {},
      std::nullopt);
  if (!token_answer) return std::unexpected(token_answer.error());
  Json token = Json::parse(token_answer->body, nullptr, false);
  if (token.is_discarded()) return std::unexpected("wecom token response is not JSON");
  if (!token.is_object() || !token.contains("access_token") || !token["access_token"].is_string())
    return std::unexpected("no access_token");
  std::int64_t agent = 0;
  if (auto it = secrets.find("agent_id"); it != secrets.end())
    agent = parse_i64(it->second).value_or(0);
  const std::string url =
      api + "/cgi-bin/message/send?access_token=" + token["access_token"].get<std::string>();
  return outbound::send_pieces(pieces, progress, [&](const std::string& piece) {
    return common::post_message(url,
                                {{"touser", chat_id},
                                 {"msgtype", "text"},
                                 {"agentid", agent},
                                 {"text", {{"content", piece}}}},
                                "wecom send: ");
  });
}

}  // namespace vorrel::remote_im::channels::wecom
