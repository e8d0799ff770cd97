#include "remote_im/hosts.hpp"

#include <map>

#include "core/text.hpp"
#include "platform/proxy.hpp"

namespace vorrel::remote_im::hosts {

std::string base(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> defaults = {
      {"FEISHU_OPEN", "https://open.feishu.cn"},
      {"LARK_OPEN", "https://open.larksuite.com"},
      {"FEISHU_ACCOUNTS", "https://accounts.feishu.cn"},
      {"LARK_ACCOUNTS", "https://accounts.larksuite.com"},
      {"SLACK", "https://slack.com"},
      {"TELEGRAM", "https://api.telegram.org"},
      {"DISCORD", "https://discord.com"},
      {"QQBOT_TOKEN", "https://bots.qq.com"},
      {"ILINK", "https://ilinkai.weixin.qq.com"},
      {"LINE", "https://api.line.me"},
      {"WEIBO", "https://api.weibo.com"},
      {"WEIBO_WS", "wss://api.weibo.com"},
      {"QQBOT_API", "https://api.sgroup.qq.com"},
      {"DINGTALK", "https://api.dingtalk.com"},
      {"DINGTALK_WEBHOOK", "https://oapi.dingtalk.com"},
      {"WECOM", "https://qyapi.weixin.qq.com"},
      {"WECOM_WS", "wss://openws.work.weixin.qq.com"},
      {"WPS", "https://openapi.wps.cn"},
      {"WPS_SOCKET", "wss://openapi.wps.cn"}};
  const std::string variable = "VORREL_REMOTE_IM_BASE_" + std::string(name);
  if (auto value = core::text::env_utf8(variable.c_str())) {
    std::string v(core::text::trim(*value));
    // Credentials travel in these requests: only an https (for a socket host wss) replacement
    // is taken.
    const bool socket = name.ends_with("_WS") || name.ends_with("_SOCKET");
    if (v.starts_with(socket ? "wss://" : "https://")) {
      while (v.ends_with('/')) v.pop_back();
      return v;
    }
  }
  const auto found = defaults.find(name);
  return found == defaults.end() ? std::string() : found->second;
}

core::http::Options client_options(std::optional<std::chrono::milliseconds> total_timeout) {
  core::http::Options options;
  if (total_timeout) options.total_timeout = *total_timeout;
  if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
    options.ca_file = *ca;
  proxy::apply_proxy_to_client(options);
  return options;
}

}  // namespace vorrel::remote_im::hosts
