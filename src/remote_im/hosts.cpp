/*
 * Resolves a platform host name to the base URL that requests are built on. An environment
 * variable is looked up on each call and wins over the built-in table; a refused one yields an
 * empty base instead of falling back to that table. The start check for a channel kind goes
 * through the same lookup for each host of the kind, so both agree on what is refused. A
 * process-wide set of warnings already given, under its own mutex, is the one state that changes
 * here.
 */
#include "remote_im/hosts.hpp"

#include <map>
#include <mutex>
#include <set>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"

namespace vorrel::remote_im::hosts {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::hosts";

// The transparent comparator lets base() look up a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& defaults() {
  static const std::map<std::string, std::string, std::less<>> table = {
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
  return table;
}

// At most one of `url` and `refusal` is set; neither means that no override applies and the
// built-in host stands. `value` is filled just for a refusal, where warn_refused needs it.
struct Override {
  std::optional<std::string> url;      // the replacement taken
  std::optional<std::string> refusal;  // why the one set was not taken
  std::string value;                   // what was set (never logged: it may carry a secret)
};

// Unset, blank and whitespace-only variables all count as no override. The scheme comparison is
// case-sensitive, so a value that begins with "HTTPS" in capitals is refused too.
Override override_of(std::string_view name) {
  const std::string variable = "VORREL_REMOTE_IM_BASE_" + std::string(name);
  const auto value = core::text::env_utf8(variable.c_str());
  if (!value) return {};
  std::string v(core::text::trim(*value));
  if (v.empty()) return {};
  // Credentials travel in these requests: only an https (for a socket host wss) replacement
  // is taken.
  const bool socket = name.ends_with("_WS") || name.ends_with("_SOCKET");
  const std::string_view scheme = socket ? "wss://" : "https://";
  if (!v.starts_with(scheme))
    return {std::nullopt,
            variable + " is not a " + std::string(scheme.substr(0, scheme.size() - 3)) +
                " URL: refused",
            v};
  while (v.ends_with('/')) v.pop_back();
  // Trailing slashes are gone by now, however many there were, so that a path beginning with "/"
  // can be appended directly.
  return {v, std::nullopt};
}

// Once per value set, so that a refusal met on every request does not flood the log.
void warn_refused(std::string_view name, const Override& chosen) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> warned;
  const std::lock_guard lock(mutex);
  // The key joins host and value: the same bad value on two hosts warns twice, and a changed bad
  // value warns again.
  if (!warned.insert(std::string(name) + '\n' + chosen.value).second) return;
  logging::warn(
      kLogTarget, "remote_im: host override refused",
      {logging::field("host", std::string(name)), logging::field("reason", *chosen.refusal)});
}

}  // namespace

// An empty result means a refused override or a name that is neither overridden nor in the table,
// so callers must be ready for it.
std::string base(std::string_view name) {
  const auto chosen = override_of(name);
  if (chosen.url) return *chosen.url;
  if (chosen.refusal) {
    // Nothing to reach: the requests built on it fail before a byte (or a token) leaves.
    warn_refused(name, chosen);
    return {};
  }
  const auto found = defaults().find(name);
  return found == defaults().end() ? std::string() : found->second;
}

std::vector<std::string_view> hosts_of(std::string_view kind) {
  // The views point at string literals, so the copies handed out stay valid for the life of the
  // program.
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> table = {
      {"feishu", {"FEISHU_OPEN", "FEISHU_ACCOUNTS"}},
      {"lark", {"LARK_OPEN", "LARK_ACCOUNTS"}},
      {"slack", {"SLACK"}},
      {"telegram", {"TELEGRAM"}},
      {"discord", {"DISCORD"}},
      {"qqbot", {"QQBOT_TOKEN", "QQBOT_API"}},
      {"weixin", {"ILINK"}},
      {"line", {"LINE"}},
      {"weibo", {"WEIBO", "WEIBO_WS"}},
      {"dingtalk", {"DINGTALK", "DINGTALK_WEBHOOK"}},
      {"wecom", {"WECOM", "WECOM_WS"}},
      {"wps-xiezuo", {"WPS", "WPS_SOCKET"}},
      {"wps-agentspace", {"WPS", "WPS_SOCKET"}}};
  const auto found = table.find(kind);
  return found == table.end() ? std::vector<std::string_view>{} : found->second;
}

// Stops at the first refused host in table order, so a kind with two bad overrides reports one
// reason at a time.
std::optional<std::string> refused_override(std::string_view kind) {
  for (const auto name : hosts_of(kind))
    if (auto chosen = override_of(name); chosen.refusal) {
      warn_refused(name, chosen);
      return chosen.refusal;
    }
  return std::nullopt;
}

core::http::Options client_options(std::optional<std::chrono::milliseconds> total_timeout) {
  core::http::Options options;
  // Without a limit from the caller, the default of the options type stays in force.
  if (total_timeout) options.total_timeout = *total_timeout;
  if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
    options.ca_file = *ca;
  proxy::apply_proxy_to_client(options);
  return options;
}

}  // namespace vorrel::remote_im::hosts
