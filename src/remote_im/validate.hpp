#pragma once
// Whether the stored credentials of one instance are usable for a channel kind: presence and
// form per kind, and for Feishu/Lark, Slack, Telegram, Discord and the QQ bot one authenticated
// request to the platform.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_im/files.hpp"

namespace vorrel::remote_im::validate {

using ConnectionTestResult = core::records::ImConnectionTest;

using CredentialMap = SecretMap;

// The secrets, then the options' strings (trimmed, non-blank), booleans and integers under keys
// no secret has.
CredentialMap credential_map(const SecretMap& secrets, const core::json::Json& options);

std::string first_non_empty(const CredentialMap& map, std::initializer_list<const char*> keys);
bool has_key(const CredentialMap& map, const char* key);

ConnectionTestResult check_wecom(const CredentialMap& map);
ConnectionTestResult check_weixin(const CredentialMap& map);
ConnectionTestResult check_qq_onebot(const CredentialMap& map);
ConnectionTestResult check_line(const CredentialMap& map);
ConnectionTestResult check_matrix(const CredentialMap& map);
ConnectionTestResult check_weibo(const CredentialMap& map);
ConnectionTestResult check_dingtalk(const CredentialMap& map);

bool telegram_token_ok(std::string_view token);
bool discord_token_ok(std::string_view token);
// The token without surrounding blanks and without its "bot"/"Bot " prefix.
std::string normalised_telegram_token(std::string_view token);
std::string normalised_discord_token(std::string_view token);
bool proxy_url_ok(std::string_view value);

// A text that may hold a credential, made fit for the page and the log.
std::string mask_secrets(std::string_view text, const CredentialMap& map);

// Blocking: the probes make their request on the calling thread.
std::expected<ConnectionTestResult, std::string> test_connection(const std::string& channel,
                                                                 const std::string& instance_id);

}  // namespace vorrel::remote_im::validate
