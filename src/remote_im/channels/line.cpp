/*
 * Receives LINE webhook calls and pushes text replies back. `run_webhook_server` checks the
 * settings, then serves requests through `handle_request`, which matches the path, verifies the
 * signature over the raw body and only then lets `text_events` parse it. The resulting records
 * travel back with the HTTP answer. State shared between requests sits in one `Shared` object,
 * including the ids already seen, which is how repeated deliveries are recognized. `sender` works
 * apart from the listener and needs only the instance's secrets and a message.
 */
#include "remote_im/channels/line.hpp"

#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/webhook_server.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::line {
namespace {

using core::json::Json;

// Run on both the configured path and the request's path, so "/line/callback/" and
// "/line/callback" match. A lone "/" is kept.
std::string without_trailing_slash(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

std::optional<std::uint16_t> port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Requires a digit after the optional plus, so an empty text, "-1" and "++80" are refused.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "65536" is out of range for 16 bits, while "80a" parses as 80 but
  // leaves a character over.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The id LINE gives one delivery of an event: its webhook event id, else the message's id,
// else the reply token.
std::string delivery_id(const Json& event) {
  // The prefixes keep the three kinds of id apart, so a message id can't be mistaken for an equal
  // webhook event id. An event with none of them yields an empty id.
  if (auto id = text_member(event, "webhookEventId")) return "event:" + *id;
  if (auto id = text_member(member(event, "message"), "id")) return "message:" + *id;
  if (auto token = text_member(event, "replyToken")) return "reply:" + *token;
  return {};
}

// An event stamped (milliseconds) further from now than the replay window cannot be told apart
// from a replay that the window has forgotten.
bool within_window(const Json& event, std::chrono::seconds window) {
  const auto& stamp = member(event, "timestamp");
  // An event without an integer stamp passes, which leaves only the check for repeated ids.
  if (!stamp.is_number_integer()) return true;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::clock().now().time_since_epoch())
          .count();
  const auto given = stamp.get<std::int64_t>();
  // Measured in both directions, so a stamp too far in the future is refused like one too old.
  // With a window of 300 s, a distance of exactly 300000 ms still passes and 300001 ms doesn't.
  const auto distance = now > given ? now - given : given - now;
  return distance <= std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
}

}  // namespace

std::vector<InboundMessage> text_events(const ConnectorRun& run, std::string_view body,
                                        webhook::SeenIds& seen) {
  std::vector<InboundMessage> out;
  const auto parsed = parse_body(body);
  const auto& events = member(parsed, "events");
  if (!events.is_array()) return out;
  for (const auto& event : events) {
    // Other event types, and messages without text such as pictures, are passed over without a log
    // line.
    if (!event.is_object() || member(event, "type") != Json("message")) continue;
    const auto text = text_member(member(event, "message"), "text");
    if (!text || text->empty()) continue;
    if (!within_window(event, seen.window())) {
      log_warn(kTarget, run, "line: event outside the time window: skipped");
      continue;
    }
    // Asked last, so events dropped by the earlier checks never reach `seen`.
    if (!seen.first_time(delivery_id(event))) {
      log_info(kTarget, run, "line: event delivered again: skipped");
      continue;
    }
    auto record = inbound_for(run);
    // The record carries the reply token as its message id, although repeats are recognized by
    // `delivery_id`. The user id serves as both chat and sender, and `sender` later uses the chat
    // id as the push target.
    record.message_id = text_member(event, "replyToken").value_or("");
    record.chat_id = text_member(member(event, "source"), "userId").value_or("");
    record.chat_type = "p2p";
    record.sender_id = record.chat_id;
    record.text = *text;
    // Set without looking for a mention in the text.
    record.mentioned = true;
    out.push_back(std::move(record));
  }
  return out;
}

namespace {

// Held by a shared pointer that the request handler copies, so it lives as long as the handler
// does.
struct Shared {
  ConnectorRun run;
  std::string path;
  std::string secret;
  webhook::SeenIds seen;
};

// Routed on the parsed target's path; the signature covers the body as it came.
webhook::Answer handle_request(Shared& shared, const core::net::HttpRequest& request) {
  if (without_trailing_slash(request.path()) != shared.path) return {webhook::plain(404), {}};
  std::optional<std::string> signature;
  if (const auto value = request.header("x-line-signature"); !value.empty())
    signature = std::string(value);
  // The check must come before the parsing below, so an unsigned body never yields records. A
  // signed body is answered with 200 even when it holds no usable event.
  if (!verify_signature(shared.secret, request.body, signature)) {
    log_warn(kTarget, shared.run, "line: bad or missing X-Line-Signature");
    return {webhook::plain(401), {}};
  }
  return {webhook::plain(200, "OK"), text_events(shared.run, request.body, shared.seen)};
}

std::string base64(const unsigned char* data, std::size_t size) {
  // Base64 turns each started group of 3 bytes into 4 characters: a 32-byte digest gives 11
  // groups, thus 44. `EVP_EncodeBlock` also writes a terminating NUL, which lands on the string's
  // own terminator and isn't counted in `n`.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::uint16_t listen_port(const std::map<std::string, std::string>& secrets, const Json& options) {
  // A text that isn't a valid port doesn't end the search; the numeric option is tried next.
  if (const auto text = secret_or_option(secrets, options, "port"))
    if (const auto port = port_text(*text)) return *port;
  const auto& value = member(options, "port");
  if (value.is_number_unsigned())
    return static_cast<std::uint16_t>(value.get<std::uint64_t>() % 65536);
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint16_t>(value.get<std::int64_t>() % 65536);
  return kDefaultPort;
}

bool allow_external(const Json& options) {
  // The presence of "allow_external" settles the answer whatever its type: the string "true" there
  // gives false, and "allowExternal" is not consulted.
  if (options.is_object() && options.contains("allow_external")) {
    const auto& v = options["allow_external"];
    return v.is_boolean() && v.get<bool>();
  }
  const auto& v = member(options, "allowExternal");
  return v.is_boolean() && v.get<bool>();
}

bool verify_signature(std::string_view secret, std::string_view body,
                      const std::optional<std::string>& signature) {
  if (!signature) return false;
  const auto given = core::text::trim(*signature);
  if (given.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest,
           &size) == nullptr)
    return false;
  const auto expected = base64(digest, size);
  // The lengths must be compared first, since `CRYPTO_memcmp` reads `expected.size()` bytes from
  // both sides and would run past a shorter signature.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::expected<void, std::string> run_webhook_server(ConnectorRun run) {
  const auto& secrets = run.instance.secrets;
  const auto& options = run.instance.options;
  const auto secret = secret_or_option(secrets, options, "channel_secret");
  if (!secret) return std::unexpected("line: missing channel_secret");
  // Only the token's presence is tested here, so an instance without one fails before the port is
  // opened.
  if (!secret_or_option(secrets, options, "channel_access_token"))
    return std::unexpected("line: missing channel_access_token");
  const auto port = listen_port(secrets, options);
  const auto path =
      secret_or_option(secrets, options, "callback_path").value_or(std::string(kDefaultPath));
  const bool external = allow_external(options);
  log_info(kTarget, run, "line webhook server starting",
           {logging::field("port", std::to_string(port)), logging::field("path", path),
            logging::field("allow_external", external ? "true" : "false")});
  const std::string address = external ? "0.0.0.0" : "127.0.0.1";
  auto shared = std::make_shared<Shared>(run, without_trailing_slash(path), *secret);
  // The callback refers to this function's locals, so it may be called only while `serve` below is
  // still running.
  webhook::Listen listen{address, port, [&](std::uint16_t) {
                           (void)set_instance_status(run.instance.id, std::nullopt);
                           report_connected(run);
                           log_info(kTarget, run, "line webhook listening",
                                    {logging::field("addr", fmt::format("{}:{}", address, port))});
                         }};
  auto served = webhook::serve(run, listen, [shared](const core::net::HttpRequest& request) {
    return handle_request(*shared, request);
  });
  if (!served) return std::unexpected(fmt::format("line bind {}: {}", port, served.error()));
  return {};
}

outbound::Sender sender() {
  outbound::Sender s;
  s.send_text = [](const OutboundInstance& instance,
                   const outbound::TextMessage& message) -> outbound::SendResult {
    // Taken from the secrets as stored, without trimming.
    const auto token = instance.secrets.find("channel_access_token");
    if (token == instance.secrets.end()) return std::unexpected("missing channel_access_token");
    const Json body = {
        {"to", message.chat_id},
        {"messages",
         Json::array({{{"type", "text"}, {"text", markup::for_channel("line", message.text)}}})}};
    auto response =
        core::http::send(json_request("POST", hosts::base("LINE") + "/v2/bot/message/push", body,
                                      {auth_header("Bearer " + token->second)}),
                         http_client());
    if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
    if (is_success(response->status)) return {};
    // The error text includes LINE's response body, so it is masked with the instance's secrets
    // before it is handed back.
    return std::unexpected(masked_text("line push failed: " + response->body, instance.secrets));
  };
  return s;
}

}  // namespace vorrel::remote_im::channels::line
