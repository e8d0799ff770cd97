#include "remote_im/channels/matrix.hpp"

#include "core/clock.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::channels::matrix {
namespace {

using core::json::Json;

constexpr std::chrono::seconds kPause{3};
// The server holds a sync for 30 s; the request gets that plus room for the answer to arrive, so
// that an idle room does not end every poll in a time-out.
constexpr std::chrono::seconds kSyncLimit{40};

std::string non_empty_text(const Json& value, std::string_view key) {
  auto text = text_member(value, key);
  return text ? *text : std::string();
}

std::optional<std::string> whoami(const std::string& base, const std::string& token,
                                  const core::http::Options& client) {
  core::http::Request request{base + "/_matrix/client/v3/account/whoami",
                              {auth_header("Bearer " + token)}};
  auto response = core::http::get(request, client);
  if (!response || !is_success(response->status)) return std::nullopt;
  auto id = text_member(parse_body(response->body), "user_id");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

void deliver_events(const ConnectorRun& run, const Json& answer, const std::string& own_id) {
  const auto& joined = member(member(answer, "rooms"), "join");
  if (!joined.is_object()) return;
  for (const auto& [room, value] : joined.items()) {  // ascending by room id
    const auto& events = member(member(value, "timeline"), "events");
    if (!events.is_array()) continue;
    for (const auto& event : events) {
      if (!event.is_object() || member(event, "type") != Json("m.room.message")) continue;
      const auto& content = member(event, "content");
      if (member(content, "msgtype") != Json("m.text")) continue;
      const auto body = text_member(content, "body");
      if (!body || body->empty()) continue;
      auto record = inbound_for(run);
      record.message_id = non_empty_text(event, "event_id");
      record.chat_id = room;
      record.chat_type = "group";
      record.sender_id = non_empty_text(event, "sender");
      // The bot's own replies come back through the sync; answering them would never end.
      if (!own_id.empty() && record.sender_id == own_id) continue;
      record.text = *body;
      record.mentioned = true;
      (void)deliver(run, std::move(record));
    }
  }
}

}  // namespace

std::string homeserver_base(std::string_view homeserver) {
  std::string out(homeserver);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

std::expected<void, std::string> run_sync(ConnectorRun run) {
  const auto homeserver =
      secret_or_option(run.instance.secrets, run.instance.options, "homeserver");
  if (!homeserver) return std::unexpected("matrix: missing homeserver");
  const auto token = secret_or_option(run.instance.secrets, run.instance.options, "access_token");
  if (!token) return std::unexpected("matrix: missing access_token");
  run.instance.secrets["_read_access_token"] = *token;
  const auto base = homeserver_base(*homeserver);
  auto client = http_client(*run.shutdown);
  client.total_timeout = kSyncLimit;
  const auto short_client = http_client(*run.shutdown);

  std::string own_id =
      secret_or_option(run.instance.secrets, run.instance.options, "user_id").value_or("");
  std::optional<std::chrono::steady_clock::time_point> whoami_at;
  const auto learn_own_id = [&] {
    const auto now = core::clock().steady_now();
    if (!own_id.empty() || (whoami_at && now - *whoami_at < kPause)) return;
    whoami_at = now;
    if (auto id = whoami(base, *token, short_client)) own_id = *id;
  };

  std::string since;
  bool first = true, told_unknown_self = false;
  log_info(kTarget, run, "matrix /sync starting");
  while (!stop_requested(run)) {
    learn_own_id();
    // The token travels in the Authorization header, never in the address: an address ends up
    // in proxy and server logs, and a redirect would carry it to another host.
    std::string url = base + "/_matrix/client/v3/sync?timeout=30000";
    if (!since.empty()) url += "&since=" + since;
    auto response = core::http::get({url, {auth_header("Bearer " + *token)}}, client);
    if (stop_requested(run)) return {};
    if (!response) {
      const auto failure = "matrix sync: " + request_failure(response.error(), run.instance);
      log_warn(kTarget, run, failure);
      report_failed(run, failure);
      if (!wait_unless_stopped(*run.shutdown, kPause)) return {};
      continue;
    }
    if (!is_success(response->status)) {
      // A refused token answers at once: without the pause the loop would hammer the server.
      log_warn(kTarget, run, "matrix sync: HTTP " + std::to_string(response->status));
      report_failed(run, "matrix sync: HTTP " + std::to_string(response->status));
      if (!wait_unless_stopped(*run.shutdown, kPause)) return {};
      continue;
    }
    const auto answer = parse_body(response->body);
    const auto next = text_member(answer, "next_batch");
    // What happened before the start is history: only a known position makes the next sync
    // deliver the messages that are new.
    if (first) {
      report_connected(run);
      if (next) since = *next;
      first = since.empty();
      continue;
    }
    // Until the bot knows its own id, its replies cannot be told from the others' messages, and
    // answering them would never end: the messages wait on the server (the position stays) until
    // whoami answers.
    if (own_id.empty()) {
      constexpr std::string_view kUnknownSelf =
          "matrix: the bot's own user id is not known yet (whoami failed; user_id names it)";
      if (!told_unknown_self) log_warn(kTarget, run, std::string(kUnknownSelf));
      told_unknown_self = true;
      report_failed(run, std::string(kUnknownSelf));
      if (!wait_unless_stopped(*run.shutdown, kPause)) return {};
      continue;
    }
    report_connected(run);
    if (next) since = *next;
    deliver_events(run, answer, own_id);
  }
  return {};
}

outbound::Sender sender() {
  outbound::Sender s;
  s.send_text = [](const OutboundInstance& instance,
                   const outbound::TextMessage& message) -> outbound::SendResult {
    const auto& secrets = instance.secrets;
    const auto homeserver = secrets.find("homeserver");
    if (homeserver == secrets.end()) return std::unexpected("missing homeserver");
    const auto token = secrets.find("access_token");
    if (token == secrets.end()) return std::unexpected("missing access_token");
    auto txn = store::new_uuid_v4();
    if (!txn) return std::unexpected(txn.error());
    const auto url = homeserver_base(homeserver->second) + "/_matrix/client/v3/rooms/" +
                     path_segment(message.chat_id) + "/send/m.room.message/" + *txn;
    auto response = core::http::send(
        json_request(
            "PUT", url,
            Json{{"msgtype", "m.text"}, {"body", markup::for_channel("matrix", message.text)}},
            {auth_header("Bearer " + token->second)}),
        http_client());
    if (!response) return std::unexpected(failure_text(response.error(), secrets));
    if (!is_success(response->status))
      return std::unexpected("matrix send: " + status_words(response->status));
    return {};
  };
  return s;
}

}  // namespace vorrel::remote_im::channels::matrix
