#include "remote_im/scan.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::scan {
namespace {

using core::json::Json;

std::string body_text(const core::http::Response& response) {
  // Invalid sequences are replaced so that the text can be shown.
  if (core::text::is_valid_utf8(response.body)) return response.body;
  std::string out;
  for (unsigned char c : response.body) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

ScanPoll poll_result(std::string status) {
  return {.status = std::move(status)};
}

const Json& member(const Json& value, const char* key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

std::string non_empty_string(const Json& value, const char* key) {
  const auto& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

// The first name, or the camelCase one when the reply has no member of the first name at all.
std::string reply_member(const Json& reply, const char* key, const char* camel) {
  if (reply.is_object() && reply.contains(key)) return non_empty_string(reply, key);
  return non_empty_string(reply, camel);
}

std::uint32_t low_u32(const Json& value, std::uint32_t fallback) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return fallback;
}

std::string accounts_base(const std::string& platform) {
  return hosts::base(platform == "lark" ? "LARK_ACCOUNTS" : "FEISHU_ACCOUNTS");
}

}  // namespace

namespace feishu_reg {
namespace {

std::expected<Json, std::string> post_registration(
    const std::string& base, const std::string& action,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string body = "action=" + core::text::percent_encode(action);
  for (const auto& [k, v] : extra)
    body += "&" + core::text::percent_encode(k) + "=" + core::text::percent_encode(v);
  core::http::Request request{base + "/oauth/v1/app/registration",
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "POST",
                              body};
  auto response = core::http::send(request, hosts::client_options(std::chrono::seconds(30)));
  if (!response)
    return std::unexpected(fmt::format("registration request failed: {}", response.error()));
  auto parsed = core::json::parse(body_text(*response));
  if (!parsed)
    return std::unexpected(fmt::format("bad registration response HTTP {}: {}",
                                       response->status_text(),
                                       core::text::truncate_chars(body_text(*response), 200)));
  return *parsed;
}

std::expected<void, std::string> reply_error(const Json& reply) {
  const auto& error = member(reply, "error");
  if (!error.is_string()) return {};
  const auto& description = member(reply, "error_description");
  return std::unexpected(
      fmt::format("{}: {}", error.get<std::string>(),
                  description.is_string() ? description.get<std::string>() : ""));
}

}  // namespace

std::expected<ScanBegin, std::string> begin(const std::string& platform) {
  const auto base = accounts_base(platform);
  auto init = post_registration(base, "init", {});
  if (!init) return std::unexpected(init.error());
  if (auto e = reply_error(*init); !e) return std::unexpected(e.error());
  auto started = post_registration(base, "begin",
                                   {{"archetype", "PersonalAgent"},
                                    {"auth_method", "client_secret"},
                                    {"request_user_info", "open_id"}});
  if (!started) return std::unexpected(started.error());
  if (auto e = reply_error(*started); !e) return std::unexpected(e.error());
  const auto code = non_empty_string(*started, "device_code");
  const auto uri = non_empty_string(*started, "verification_uri_complete");
  if (code.empty() || uri.empty())
    return std::unexpected("incomplete onboarding response from Feishu");
  return ScanBegin{.device_code = code,
                   .verification_uri = uri,
                   .interval_sec = low_u32(member(*started, "interval"), 5),
                   .expire_in_sec = low_u32(member(*started, "expire_in"), 600),
                   .platform = platform};
}

std::expected<ScanPoll, std::string> poll(const std::string& platform,
                                          const std::string& device_code) {
  const std::string code(core::text::trim_unicode(device_code));
  if (code.empty()) return std::unexpected("missing device_code");
  auto base = accounts_base(platform);
  const auto lark = hosts::base("LARK_ACCOUNTS");
  Json reply;
  std::string brand;
  for (int round = 0; round < 2; ++round) {
    auto answered = post_registration(base, "poll", {{"device_code", code}});
    if (!answered) return std::unexpected(answered.error());
    reply = std::move(*answered);
    const auto& tenant = member(member(reply, "user_info"), "tenant_brand");
    brand = tenant.is_string() ? core::text::ascii_lower(tenant.get<std::string>()) : "";
    if (brand != "lark" || base == lark) break;
    base = lark;
  }
  const auto id = non_empty_string(reply, "client_id");
  const auto secret = non_empty_string(reply, "client_secret");
  if (!id.empty() && !secret.empty()) {
    auto out = poll_result("completed");
    out.app_id = id;
    out.app_secret = secret;
    const auto& open_id = member(member(reply, "user_info"), "open_id");
    if (open_id.is_string()) out.owner_open_id = open_id.get<std::string>();
    out.platform = brand == "lark" ? "lark" : "feishu";
    return out;
  }
  const auto error = non_empty_string(reply, "error");
  if (error.empty()) return poll_result("pending");
  if (error == "authorization_pending" || error == "slow_down") return poll_result("pending");
  if (error == "access_denied") {
    auto out = poll_result("denied");
    out.error = "authorization denied";
    return out;
  }
  if (error == "expired_token") {
    auto out = poll_result("expired");
    out.error = "session expired";
    return out;
  }
  auto out = poll_result("error");
  const auto& description = member(reply, "error_description");
  out.error =
      fmt::format("{}: {}", error, description.is_string() ? description.get<std::string>() : "");
  return out;
}

}  // namespace feishu_reg

namespace weixin_reg {
namespace {

struct PendingLogin {
  std::string qrcode;
  std::string base_url;
  std::string route_tag;
  std::string bot_type;
  std::chrono::steady_clock::time_point issued_at;
  std::uint32_t refresh_count = 0;
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

std::optional<PendingLogin>& slot() {
  static std::optional<PendingLogin> pending;
  return pending;
}

std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::expected<Json, std::string> get_json(const std::string& url, const std::string& route_tag) {
  auto options = hosts::client_options(std::chrono::seconds(35));
  options.user_agent = "VorrelApp-RemoteIM/1.0";
  core::http::Request request{url, {{"iLink-App-ClientVersion", "1"}}};
  if (!route_tag.empty()) request.headers.push_back({"SKRouteTag", route_tag});
  auto response = core::http::get(request, options);
  if (!response) return std::unexpected(fmt::format("weixin http: {}", response.error()));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("weixin HTTP {}: {}", response->status_text(),
                                       core::text::truncate_chars(body_text(*response), 200)));
  auto parsed = core::json::parse(body_text(*response));
  if (!parsed) return std::unexpected(fmt::format("weixin json: {}", parsed.error()));
  return *parsed;
}

struct QrCode {
  std::string qrcode;
  std::string content;
};

std::expected<QrCode, std::string> fetch_bot_qrcode(const std::string& base,
                                                    const std::string& bot_type,
                                                    const std::string& route_tag) {
  auto reply = get_json(without_trailing_slashes(base) + "/ilink/bot/get_bot_qrcode?bot_type=" +
                            core::text::percent_encode(bot_type),
                        route_tag);
  if (!reply) return std::unexpected(reply.error());
  return QrCode{reply_member(*reply, "qrcode", "qrCode"),
                reply_member(*reply, "qrcode_img_content", "qrcodeImgContent")};
}

ScanPoll refreshed(const QrCode& code) {
  auto out = poll_result("wait");
  out.platform = "weixin";
  out.error = "qr_refreshed";
  out.device_code = code.qrcode;
  out.verification_uri = code.content;
  return out;
}

void store_renewal(const QrCode& code, std::uint32_t count) {
  std::lock_guard lock(slot_mutex());
  if (!slot()) return;
  slot()->qrcode = code.qrcode;
  slot()->issued_at = core::clock().steady_now();
  slot()->refresh_count = count;
}

}  // namespace

std::expected<ScanBegin, std::string> begin(const std::map<std::string, std::string>& options) {
  auto option = [&](const char* key) -> std::optional<std::string> {
    const auto found = options.find(key);
    return found == options.end() ? std::nullopt : std::optional(found->second);
  };
  std::string base(core::text::trim_unicode(option("base_url").value_or("")));
  if (base.empty()) base = hosts::base("ILINK");
  const auto route_tag = option("route_tag").value_or("");
  std::string bot_type(core::text::trim_unicode(option("bot_type").value_or("")));
  if (bot_type.empty()) bot_type = "3";
  auto code = fetch_bot_qrcode(base, bot_type, route_tag);
  if (!code) return std::unexpected(code.error());
  if (code->qrcode.empty()) return std::unexpected("weixin: empty qrcode from get_bot_qrcode");
  if (code->content.empty()) return std::unexpected("weixin: empty qrcode_img_content");
  {
    std::lock_guard lock(slot_mutex());
    slot() = PendingLogin{code->qrcode, base, route_tag, bot_type, core::clock().steady_now(), 0};
  }
  return ScanBegin{.device_code = code->qrcode,
                   .verification_uri = code->content,
                   .interval_sec = 2,
                   .expire_in_sec = 480,
                   .platform = "weixin"};
}

std::expected<ScanPoll, std::string> poll_login() {
  PendingLogin pending;
  {
    std::lock_guard lock(slot_mutex());
    if (!slot()) return std::unexpected("weixin: no active QR session");
    pending = *slot();
  }
  if (core::clock().steady_now() - pending.issued_at > std::chrono::seconds(90) &&
      pending.refresh_count <= 4) {
    auto code = fetch_bot_qrcode(pending.base_url, pending.bot_type, pending.route_tag);
    if (code && !code->qrcode.empty()) {
      store_renewal(*code, pending.refresh_count + 1);
      return refreshed(*code);
    }
  }
  auto reply = get_json(
      without_trailing_slashes(pending.base_url) +
          "/ilink/bot/get_qrcode_status?qrcode=" + core::text::percent_encode(pending.qrcode),
      pending.route_tag);
  if (!reply) return std::unexpected(reply.error());
  const auto status = non_empty_string(*reply, "status");
  const auto token = reply_member(*reply, "bot_token", "botToken");
  const auto bot_id = reply_member(*reply, "ilink_bot_id", "ilinkBotId");
  const auto user_id = reply_member(*reply, "ilink_user_id", "ilinkUserId");
  auto simple = [](std::string s) {
    auto out = poll_result(std::move(s));
    out.platform = "weixin";
    return out;
  };
  if (status.empty() || status == "wait") return simple("wait");
  if (status == "scaned" || status == "scanned") return simple("scanned");
  if (status == "expired") {
    auto code = fetch_bot_qrcode(pending.base_url, pending.bot_type, pending.route_tag);
    if (!code) return std::unexpected(code.error());
    std::uint32_t count = 0;
    {
      std::lock_guard lock(slot_mutex());
      count = slot() ? slot()->refresh_count + 1 : 0;
    }
    store_renewal(*code, count);
    return refreshed(*code);
  }
  if (status == "confirmed") {
    if (token.empty()) return std::unexpected("weixin: confirmed but empty bot_token");
    {
      std::lock_guard lock(slot_mutex());
      slot().reset();
    }
    auto out = simple("completed");
    out.app_id = bot_id.empty() ? std::string("default") : bot_id;
    out.app_secret = token;
    if (!user_id.empty()) out.owner_open_id = user_id;
    return out;
  }
  return simple(status);
}

void forget_pending_login() {
  std::lock_guard lock(slot_mutex());
  slot().reset();
}

}  // namespace weixin_reg

std::expected<ScanBegin, std::string> begin(const std::string& channel,
                                            const std::map<std::string, std::string>& options) {
  if (channel == "feishu" || channel == "lark") return feishu_reg::begin(channel);
  if (channel == "weixin") return weixin_reg::begin(options);
  return std::unexpected(fmt::format("scan not supported for channel {}; use paste credentials",
                                     core::limits::quoted(channel)));
}

std::expected<ScanPoll, std::string> poll(const std::string& channel,
                                          const std::string& device_code) {
  if (channel == "weixin") return weixin_reg::poll_login();
  if (channel == "feishu" || channel == "lark") return feishu_reg::poll(channel, device_code);
  return std::unexpected(
      fmt::format("scan poll not supported for channel {}", core::limits::quoted(channel)));
}

}  // namespace vorrel::remote_im::scan
