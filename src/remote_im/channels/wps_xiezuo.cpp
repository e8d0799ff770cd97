#include "remote_im/channels/wps_xiezuo.hpp"

#include "core/json.hpp"
#include "core/logging.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {

using core::json::Json;

std::optional<InboundMessage> socket_message(const ChannelInstance& instance,
                                             std::string_view frame) {
  namespace common = workplace_common;
  Json json = Json::parse(frame, nullptr, false);
  if (json.is_discarded()) json = Json::object();
  const Json* text = common::json_at(json, {"content", "text"});
  if (!text) text = common::first_of(json, {"text"});
  if (!text || !text->is_string() || text->get<std::string>().empty()) return std::nullopt;
  std::string sender;
  if (const Json* from = common::json_at(json, {"from", "user_id"}))
    sender = from->is_string() ? from->get<std::string>() : std::string();
  else if (const Json* user = common::first_of(json, {"user_id"}); user && user->is_string())
    sender = user->get<std::string>();
  InboundMessage m;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  const Json* id = common::first_of(json, {"msg_id"});
  m.message_id = id && id->is_string() ? id->get<std::string>() : std::string();
  const Json* chat = common::first_of(json, {"chat_id"});
  if (!chat) chat = common::first_of(json, {"conversation_id"});
  m.chat_id = chat && chat->is_string() ? chat->get<std::string>() : sender;
  m.sender_id = sender;
  m.chat_type = "p2p";
  m.text = text->get<std::string>();
  m.mentioned = true;
  return m;
}

namespace {

std::expected<std::string, std::string> access_token(const std::string& base,
                                                     const std::string& app_id,
                                                     const std::string& app_secret) {
  auto answer = workplace_common::request(
      "POST", base + "/oauth2/token", {{"Content-Type", "application/x-www-form-urlencoded"}},
      workplace_common::form_body({{"grant_type", "client_credentials"},
                                   {"client_id", app_id},
                                   {"client_secret", app_secret}}),
      false);
  if (!answer) return std::unexpected(answer.error());
  Json token = Json::parse(answer->body, nullptr, false);
  if (token.is_discarded()) return std::unexpected("wps token: the answer is not JSON");
  const Json* value = workplace_common::first_of(token, {"access_token"});
  if (!value || !value->is_string()) return std::unexpected("no access_token");
  return value->get<std::string>();
}

std::string socket_host(std::string_view name) {
  std::string base = hosts::base(name);
  // The open API host is https; its socket is the same host over wss.
  if (base.starts_with("https://")) base = "wss://" + base.substr(8);
  return base;
}

std::expected<void, std::string> attempt(const ConnectorRun& run, std::string base,
                                         const std::string& app_id, const std::string& app_secret) {
  while (base.ends_with('/')) base.pop_back();
  auto token = access_token(base, app_id, app_secret);
  if (!token) return std::unexpected(token.error());
  const std::string candidates[] = {socket_host("WPS") + "/kopen/woa/v2/dev/bot/websocket?app_id=" +
                                        app_id + "&access_token=" + *token,
                                    socket_host("WPS_SOCKET") + "/socket?access_token=" + *token};
  std::string last_error;
  for (const auto& url : candidates) {
    bool opened = false;
    auto ended =
        workplace_common::run_text_socket(*run.shutdown, url, "",
                                          {[&] {
                                             report_connected(run);
                                             return std::vector<std::string>{};
                                           },
                                           [&](const std::string& text) {
                                             if (auto message = socket_message(run.instance, text))
                                               (void)deliver(run, std::move(*message));
                                             return std::vector<std::string>{};
                                           },
                                           &opened});
    if (opened || run.shutdown->fired()) return ended;
    last_error = ended ? std::string() : failure_text(ended.error(), run.instance);
  }
  log_warn(kLogTarget, run, "wps-xiezuo WS failed (" + last_error + "); REST health loop");
  // Without its socket the channel takes no message: it is not connected.
  report_failed(run, "wps-xiezuo WS failed (" + last_error + ")");
  while (!stop_requested(run)) {
    (void)workplace_common::request("GET", base + "/oauth2/userinfo?access_token=" + *token, {},
                                    std::nullopt);
    if (!wait_unless_stopped(*run.shutdown, std::chrono::seconds(60))) break;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> run_ws(ConnectorRun run) {
  const auto& secrets = run.instance.secrets;
  const auto& options = run.instance.options;
  auto app_id = secret_or_option(secrets, options, "app_id");
  if (!app_id) return std::unexpected("wps-xiezuo: missing app_id");
  auto app_secret = secret_or_option(secrets, options, "app_secret");
  if (!app_secret) return std::unexpected("wps-xiezuo: missing app_secret");
  const std::string base =
      secret_or_option(secrets, options, "base_url").value_or(hosts::base("WPS"));
  log_info(kLogTarget, run, "wps-xiezuo WS starting");
  reconnect_loop(run, kLogTarget,
                 "wps-xiezuo: ", [&] { return attempt(run, base, *app_id, *app_secret); });
  return {};
}

outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text) {
  namespace common = workplace_common;
  const auto app_id = secrets.find("app_id");
  if (app_id == secrets.end()) return std::unexpected("missing app_id");
  const auto app_secret = secrets.find("app_secret");
  if (app_secret == secrets.end()) return std::unexpected("missing app_secret");
  const auto configured = secrets.find("base_url");
  std::string base = configured != secrets.end() ? configured->second : hosts::base("WPS");
  while (base.ends_with('/')) base.pop_back();
  auto token_answer = common::request("POST", base + "/oauth2/token",
                                      {{"Content-Type", "application/x-www-form-urlencoded"}},
                                      common::form_body({{"grant_type", "client_credentials"},
                                                         {"client_id", app_id->second},
                                                         {"client_secret", app_secret->second}}),
                                      false);
  if (!token_answer) return std::unexpected(token_answer.error());
  Json token = Json::parse(token_answer->body, nullptr, false);
  if (token.is_discarded()) return std::unexpected("wps token response is not JSON");
  if (!token.is_object() || !token.contains("access_token") || !token["access_token"].is_string())
    return std::unexpected("no access_token");
  auto answer =
      common::post_json(base + "/kopen/woa/v1/messages/send",
                        {{"app_id", app_id->second},
                         {"to_user", chat_id},
                         {"msg_type", "text"},
                         {"content", {{"text", text}}}},
                        {auth_header("Bearer " + token["access_token"].get<std::string>())});
  if (!answer) return std::unexpected(answer.error());
  if (common::is_success(answer->status)) return {};
  const std::string status = common::status_words(answer->status);
  logging::warn(kLogTarget, "wps send status " + status);
  return std::unexpected("wps send: " + status);
}

}  // namespace vorrel::remote_im::channels::wps_xiezuo
