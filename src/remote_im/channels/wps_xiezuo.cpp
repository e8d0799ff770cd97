#include "remote_im/channels/wps_xiezuo.hpp"

#include "core/json.hpp"
#include "core/logging.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {

using core::json::Json;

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
