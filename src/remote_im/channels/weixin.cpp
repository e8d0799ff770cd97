#include "remote_im/channels/weixin.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/hosts.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::channels::weixin {

using core::json::Json;

namespace {

struct TokenCache {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, std::string>> tokens;
};

TokenCache& cache() {
  static TokenCache instance;
  return instance;
}

std::filesystem::path tokens_path(const std::string& instance_id) {
  return state_dir(instance_id) / "context_tokens.json";
}

std::optional<std::int64_t> item_type(const Json& item) {
  const Json* t = workplace_common::first_of(item, {"type"});
  if (!t || !t->is_number_integer()) return std::nullopt;
  if (t->is_number_unsigned() && t->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return t->get<std::int64_t>();
}

std::string message_text(const Json& message) {
  std::string text;
  const Json* items = workplace_common::first_of(message, {"item_list", "itemList"});
  if (items && !items->is_array()) items = nullptr;
  if (items) {
    for (const auto& item : *items) {
      auto type = item_type(item);
      if (type && *type != 0 && *type != 1) continue;
      const Json* value = workplace_common::json_at(item, {"text_item", "text"});
      if (!value) value = workplace_common::json_at(item, {"textItem", "text"});
      if (!value || !value->is_string()) continue;
      auto trimmed = core::text::trim_unicode(value->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        text = trimmed;
        break;
      }
    }
    for (const auto& item : *items) {
      auto type = item_type(item);
      if (!type || *type < 2 || *type > 5) continue;
      const Json* id = workplace_common::json_at(item, {"media_item", "media_id"});
      if (!id) id = workplace_common::json_at(item, {"image_item", "media_id"});
      std::string media = id && id->is_string() ? id->get<std::string>() : "media";
      std::string mark = "[media_type=" + std::to_string(*type) + ":" + media + "]";
      if (text.empty())
        text = "请查看附件 " + mark;
      else if (text.find(mark) == std::string::npos)
        text += "\n" + mark;
    }
  }
  if (text.empty()) {
    const Json* fallback = workplace_common::first_of(message, {"text"});
    if (!fallback || !fallback->is_string())
      fallback = workplace_common::first_of(message, {"message"});
    if (fallback && fallback->is_string())
      text = core::text::trim_unicode(fallback->get<std::string>());
  }
  return text;
}

}  // namespace

std::filesystem::path state_dir(const std::string& instance_id) {
  return store::app_data_root() / "remote" / "weixin" / instance_id;
}

void save_context_token(const std::string& instance_id, const std::string& peer,
                        const std::string& token) {
  if (peer.empty() || token.empty()) return;
  {
    std::lock_guard lock(cache().mutex);
    cache().tokens[instance_id][peer] = token;
  }
  if (!workplace_common::id_names_a_file(instance_id)) return;
  workplace_common::put_string(tokens_path(instance_id), peer, token, true);
}

std::optional<std::string> lookup_context_token(const std::string& instance_id,
                                                const std::string& peer) {
  {
    std::lock_guard lock(cache().mutex);
    auto& tokens = cache().tokens;
    if (auto it = tokens.find(instance_id); it != tokens.end())
      if (auto found = it->second.find(peer); found != it->second.end()) return found->second;
  }
  if (!workplace_common::id_names_a_file(instance_id)) return std::nullopt;
  auto stored = workplace_common::read_string_map(tokens_path(instance_id));
  if (!stored) return std::nullopt;
  auto found = stored->find(peer);
  if (found == stored->end()) return std::nullopt;
  std::lock_guard lock(cache().mutex);
  cache().tokens[instance_id][peer] = found->second;
  return found->second;
}

std::string load_cursor(const std::string& instance_id) {
  if (!workplace_common::id_names_a_file(instance_id)) return {};
  return workplace_common::read_text(state_dir(instance_id) / "get_updates_buf.txt")
      .value_or(std::string());
}

void save_cursor(const std::string& instance_id, const std::string& cursor) {
  if (!workplace_common::id_names_a_file(instance_id)) return;
  workplace_common::write_text(state_dir(instance_id) / "get_updates_buf.txt", cursor);
}

std::uint64_t long_poll_timeout_ms(const std::optional<std::string>& setting, const Json& options) {
  if (setting) {
    std::string_view s = *setting;
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return v;
  }
  if (const Json* option = workplace_common::first_of(options, {"long_poll_timeout_ms"});
      option && option->is_number_integer() &&
      (option->is_number_unsigned() || option->get<std::int64_t>() >= 0))
    return option->get<std::uint64_t>();
  return 35000;
}

std::optional<PolledMessage> read_message(const ChannelInstance& instance, const Json& message) {
  if (!message.is_object()) return std::nullopt;
  if (const Json* type = workplace_common::first_of(message, {"message_type", "messageType"});
      type && type->is_number_integer() && type->get<std::int64_t>() == 2)
    return std::nullopt;
  const Json* sender =
      workplace_common::first_of(message, {"from_user_id", "fromUserId", "ilink_user_id"});
  if (!sender || !sender->is_string() || sender->get<std::string>().empty()) return std::nullopt;
  std::string text = message_text(message);
  if (text.empty()) return std::nullopt;

  PolledMessage out;
  InboundMessage& m = out.message;
  m.channel = instance.channel;
  m.instance_id = instance.id;
  if (const Json* id = workplace_common::first_of(message, {"message_id", "msg_id"})) {
    if (id->is_string())
      m.message_id = id->get<std::string>();
    else if (id->is_number())
      m.message_id = id->dump();
  }
  m.chat_id = sender->get<std::string>();
  m.sender_id = m.chat_id;
  m.chat_type = "p2p";
  m.text = std::move(text);
  m.mentioned = true;
  if (const Json* token = workplace_common::first_of(message, {"context_token", "contextToken"});
      token && token->is_string())
    out.context_token = token->get<std::string>();
  return out;
}

std::string default_base() {
  return hosts::base("ILINK");
}

std::vector<core::http::Header> api_headers(const std::string& token,
                                            const std::string& route_tag) {
  std::vector<core::http::Header> headers = {auth_header("Bearer " + token),
                                             {"AuthorizationType", "ilink_bot_token"}};
  if (!route_tag.empty()) headers.push_back({"SKRouteTag", route_tag});
  return headers;
}

namespace {

enum class PollOutcome { Good, Failed, Stopped };

PollOutcome poll_once(const ConnectorRun& run, const std::string& url,
                      const std::vector<core::http::Header>& headers, std::uint64_t timeout_ms,
                      std::string& cursor) {
  Json body = {{"base_info", {{"channel_version", "vorrel-app-weixin/1.0"}}},
               {"get_updates_buf", cursor}};
  auto options = http_client(*run.shutdown);
  options.total_timeout = std::chrono::milliseconds(timeout_ms + 5000);
  auto request_headers = headers;
  request_headers.push_back({"Content-Type", "application/json"});
  auto answer = core::http::send({url, request_headers, "POST", body.dump()}, options);
  if (run.shutdown->fired()) return PollOutcome::Stopped;
  if (!answer) {
    log_warn(kLogTarget, run,
             "weixin getUpdates: " + request_failure(answer.error(), run.instance));
    report_failed(run, "weixin getUpdates: " + request_failure(answer.error(), run.instance));
    return PollOutcome::Failed;
  }
  if (!workplace_common::is_success(answer->status)) {
    log_warn(kLogTarget, run,
             "weixin getUpdates HTTP error: " + workplace_common::excerpt(answer->body),
             {logging::field("status", answer->status)});
    report_failed(run, "weixin getUpdates: " + workplace_common::status_words(answer->status));
    return PollOutcome::Failed;
  }
  Json reply = Json::parse(answer->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    log_warn(kLogTarget, run, "weixin getUpdates: body is not JSON");
    report_failed(run, "weixin getUpdates: body is not JSON");
    return PollOutcome::Failed;
  }
  if (const Json* ret = workplace_common::first_of(reply, {"ret"});
      ret && ret->is_number_integer() && ret->get<std::int64_t>() != 0)
    log_warn(kLogTarget, run, "weixin getUpdates ret!=0",
             {logging::field("ret", ret->dump()),
              logging::field("errcode", workplace_common::first_of(reply, {"errcode"})
                                            ? workplace_common::first_of(reply, {"errcode"})->dump()
                                            : "null"),
              logging::field("errmsg", workplace_common::first_of(reply, {"errmsg"})
                                           ? workplace_common::first_of(reply, {"errmsg"})->dump()
                                           : "null")});
  if (const Json* next = workplace_common::first_of(reply, {"get_updates_buf", "getUpdatesBuf"});
      next && next->is_string()) {
    cursor = next->get<std::string>();
    save_cursor(run.instance.id, cursor);
  }
  const Json* messages = workplace_common::first_of(reply, {"msgs", "messages"});
  if (messages && messages->is_array()) {
    for (const auto& raw : *messages) {
      auto polled = read_message(run.instance, raw);
      if (!polled) continue;
      if (polled->context_token)
        save_context_token(run.instance.id, polled->message.sender_id, *polled->context_token);
      log_info(kLogTarget, run, "weixin inbound message",
               {logging::field("sender", polled->message.sender_id),
                logging::field("content_len", polled->message.text.size())});
      if (!deliver(run, std::move(polled->message)))
        log_error(kLogTarget, run,
                  "weixin: engine channel closed — message dropped (is Bridge pump alive?)",
                  {logging::field("err", std::string("channel closed"))});
    }
  }
  return PollOutcome::Good;
}

}  // namespace

std::expected<void, std::string> run_long_poll(ConnectorRun run) {
  const auto& secrets = run.instance.secrets;
  const auto& options = run.instance.options;
  auto token = secret_or_option(secrets, options, "token");
  if (!token) return std::unexpected("weixin: missing token");
  std::string base = secret_or_option(secrets, options, "base_url").value_or(default_base());
  const std::string route_tag = secret_or_option(secrets, options, "route_tag").value_or("");
  const auto timeout_ms =
      long_poll_timeout_ms(secret_or_option(secrets, options, "long_poll_timeout_ms"), options);
  log_info(kLogTarget, run, "weixin ilink long-poll starting", {logging::field("base", base)});
  while (base.ends_with('/')) base.pop_back();
  const std::string url = base + "/ilink/bot/getupdates";
  const auto headers = api_headers(*token, route_tag);
  // The poll holds its thread for up to the long-poll time-out: a thread of its own, joined
  // before the connector returns.
  auto poller = core::NamedThread::start("weixin-poll", core::kDefaultStackBytes, [&] {
    std::string cursor = load_cursor(run.instance.id);
    PollBackoff backoff;
    while (!stop_requested(run)) {
      switch (poll_once(run, url, headers, timeout_ms, cursor)) {
        case PollOutcome::Stopped:
          return;
        case PollOutcome::Good:
          report_connected(run);
          backoff.reset();
          break;
        case PollOutcome::Failed:
          if (!wait_unless_stopped(*run.shutdown, backoff.fail())) return;
          break;
      }
    }
  });
  if (!poller) return std::unexpected("weixin: " + poller.error());
  poller->join();
  return {};
}

outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text) {
  namespace common = workplace_common;
  auto value = [&](const char* key) {
    auto it = secrets.find(key);
    return it == secrets.end() ? std::string() : it->second;
  };
  const std::string token = value("token");
  if (token.empty()) return std::unexpected("weixin: missing token");
  std::string base = value("base_url");
  if (base.empty()) base = default_base();
  const std::string instance_id = value("_instance_id");
  if (instance_id.empty())
    logging::error(kLogTarget,
                   "weixin send: missing _instance_id in secrets — context_token lookup will fail");
  const std::string peer(core::text::trim_unicode(chat_id));
  auto context = lookup_context_token(instance_id, peer);
  if (!context)
    return std::unexpected("weixin: missing context_token for peer " + peer +
                           " (instance=" + instance_id + ") — 请先用该微信账号给机器人发一条消息");
  while (base.ends_with('/')) base.pop_back();
  auto uuid = store::new_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  Json body = {{"msg",
                {{"from_user_id", ""},
                 {"to_user_id", peer},
                 {"client_id", "vorrel-" + *uuid},
                 {"message_type", 2},
                 {"message_state", 2},
                 {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", text}}}}})},
                 {"context_token", *context}}},
               {"base_info", {{"channel_version", "vorrel-app-weixin/1.0"}}}};
  auto answer = common::post_json(base + "/ilink/bot/sendmessage", body,
                                  api_headers(token, value("route_tag")));
  if (!answer) return std::unexpected(answer.error());
  const std::string head = common::excerpt(answer->body);
  if (!common::is_success(answer->status)) {
    logging::error(kLogTarget, "weixin send HTTP error",
                   {logging::field("status", common::status_words(answer->status)),
                    logging::field("body", head), logging::field("peer", peer)});
    return std::unexpected("weixin send HTTP " + common::status_words(answer->status) + ": " +
                           head);
  }
  Json reply = Json::parse(answer->body, nullptr, false);
  std::int64_t ret = 0;
  if (!reply.is_discarded() && reply.is_object() && reply.contains("ret") &&
      reply["ret"].is_number_integer() &&
      !(reply["ret"].is_number_unsigned() && reply["ret"].get<std::uint64_t>() > INT64_MAX))
    ret = reply["ret"].get<std::int64_t>();
  if (ret != 0) {
    logging::error(
        kLogTarget, "weixin send ret!=0",
        {logging::field("ret", ret), logging::field("body", head), logging::field("peer", peer)});
    const Json* msg = workplace_common::first_of(reply, {"errmsg"});
    return std::unexpected("weixin send ret=" + std::to_string(ret) + ": " +
                           (msg && msg->is_string() ? msg->get<std::string>() : answer->body));
  }
  logging::info(kLogTarget, "weixin send ok",
                {logging::field("peer", peer), logging::field("len", text.size())});
  return {};
}

}  // namespace vorrel::remote_im::channels::weixin
