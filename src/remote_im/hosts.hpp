#pragma once
// The platform hosts the bridge talks to outside a connector: probes and scan set-up. Each is a
// constant that `VORREL_REMOTE_IM_BASE_<NAME>` replaces (an https URL only), with
// `VORREL_REMOTE_IM_CA_FILE` as the trust store for a replaced host.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"

namespace vorrel::remote_im::hosts {

// `name` is one of FEISHU_OPEN, LARK_OPEN, FEISHU_ACCOUNTS, LARK_ACCOUNTS, SLACK, TELEGRAM,
// DISCORD, QQBOT_TOKEN, QQBOT_API, ILINK, LINE, WEIBO, WEIBO_WS, DINGTALK, DINGTALK_WEBHOOK, WECOM,
// WECOM_WS, WPS and WPS_SOCKET (the _WS and _SOCKET hosts are wss: their replacement must be a
// wss URL). The base has no trailing "/". A replacement of another scheme is refused (logged at
// warn with its reason): the base is then empty, so nothing, and no token, goes anywhere.
std::string base(std::string_view name);

// The hosts a channel kind talks to (none for a kind without a platform host).
std::vector<std::string_view> hosts_of(std::string_view kind);
// Why a channel of `kind` must not start: a replacement of one of its hosts that was refused.
std::optional<std::string> refused_override(std::string_view kind);

// A client of its own for one request: the proxy route, the CA file, the time limit.
core::http::Options client_options(std::optional<std::chrono::milliseconds> total_timeout);

}  // namespace vorrel::remote_im::hosts
