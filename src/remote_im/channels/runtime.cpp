/*
 * Gives the platform connectors their common plumbing. For a connector that reconnects,
 * reconnect_loop checks the stop signal, runs one connection, logs and reports its error, then
 * waits a growing delay in short slices that watch the signal. Texts for the log and the reported
 * status pass through failure_text, so callers hand over raw error texts. Platform answers are
 * read through parse_body, member and text_member, which turn bad JSON and missing keys into null
 * or nothing, so a caller can probe an answer without checking its shape first.
 */
#include "remote_im/channels/runtime.hpp"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "remote_im/hosts.hpp"
#include "remote_im/links.hpp"
#include "remote_im/validate.hpp"

namespace vorrel::remote_im::channels {
namespace {

// The longest real-time sleep of one round of a wait, so that a moved manual clock is noticed.
constexpr std::chrono::milliseconds kWaitSlice{20};

// Works on a copy, so the instance keeps its full map. Whatever is not listed here counts as a
// secret: a new plain setting kept in the same map is masked in every text until its key is added.
std::map<std::string, std::string> stored_secrets(const std::map<std::string, std::string>& all) {
  auto out = all;
  // The instance id names the bot in every log, and the senders also see the instance's plain
  // options (who may write, the listener's path): none of them is a secret, and masking them
  // would hide the sender ids and words a failure is about.
  for (const char* plain : {"_instance_id", "allow_from", "allowFrom", "admin_from", "adminFrom",
                            "callback_path", "port", "presenter", "user_id"})
    out.erase(plain);
  return out;
}

std::string cut_urls(std::string_view text) {
  static const std::regex url(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>]+)");
  std::string out = std::regex_replace(std::string(text), url, "");
  // The blanks and dangling punctuation a cut address leaves behind.
  static const std::regex spaces(R"( {2,})");
  out = std::regex_replace(out, spaces, " ");
  static const std::regex empty_quotes(R"((""|''|\(\)) ?)");
  out = std::regex_replace(out, empty_quotes, "");
  return std::string(core::text::trim(out));
}

// The instance id goes first and unmasked, so that records can be told apart by bot; the values of
// the extra fields are masked like the message itself.
std::vector<logging::Field> with_instance(const ConnectorRun& run,
                                          std::vector<logging::Field> fields) {
  std::vector<logging::Field> out;
  out.push_back(logging::field("instance", run.instance.id));
  for (auto& f : fields) {
    f.value = failure_text(f.value, run.instance);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// A blank secret does not hide the option: with a secret of two spaces and the option "abc" the
// result is "abc". An option that is a number or a boolean counts as not set.
std::optional<std::string> secret_or_option(const std::map<std::string, std::string>& secrets,
                                            const core::json::Json& options, std::string_view key) {
  if (const auto found = secrets.find(std::string(key)); found != secrets.end()) {
    const auto trimmed = core::text::trim_unicode(found->second);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (!options.is_object()) return std::nullopt;
  const auto found = options.find(key);
  if (found == options.end() || !found->is_string()) return std::nullopt;
  const auto trimmed = core::text::trim_unicode(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

core::http::Options http_client() {
  auto options = hosts::client_options(std::chrono::milliseconds(kRequestTimeout));
  options.user_agent = std::string(kUserAgent);
  return options;
}

// The callback keeps a reference to the signal, so the signal must outlive the returned options
// and every request sent with them.
core::http::Options http_client(const ShutdownSignal& stop) {
  auto options = http_client();
  options.keep_going = [&stop] { return !stop.fired(); };
  return options;
}

core::http::Header auth_header(std::string value) {
  return {"Authorization", std::move(value), true};
}

bool stop_requested(const ConnectorRun& run) {
  // The bridge fires the signal before it lets go of it, so a signal nobody can fire any more
  // has always fired: there is no wait that could outlive its sender.
  return run.shutdown == nullptr || run.shutdown->fired();
}

// The stop is checked before the deadline in each round, so a signal that has fired wins even when
// the span is zero or already over.
bool wait_unless_stopped(const ShutdownSignal& stop, std::chrono::milliseconds span) {
  const auto deadline = core::clock().steady_now() + span;
  for (;;) {
    if (stop.fired()) return false;
    const auto now = core::clock().steady_now();
    if (now >= deadline) return true;
    // The cast drops fractions: 0.4 ms left becomes 0, and without the added millisecond the loop
    // would spin through zero-length waits until the deadline. A span of 50 ms waits about 20, 20
    // and 11 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (stop.wait_for(std::min(left + std::chrono::milliseconds(1), kWaitSlice))) return false;
  }
}

// Successive calls give 2, 4, 8, 16, 32 and then 60 s for good, as 64 is cut to the cap.
std::chrono::seconds ReconnectDelay::take() {
  const auto now = current_;
  current_ = std::min(current_ * 2, std::chrono::seconds(60));
  return now;
}

void reconnect_loop(const ConnectorRun& run, std::string_view target, std::string_view prefix,
                    const std::function<std::expected<void, std::string>()>& connect_once) {
  ReconnectDelay delay;
  while (!stop_requested(run)) {
    // A connection that ends without an error is not logged, but it waits the same growing delay,
    // so a platform that keeps closing connections is not called in a tight loop.
    if (auto ended = connect_once(); !ended) {
      log_warn(target, run, std::string(prefix) + ended.error());
      report_failed(run, std::string(prefix) + ended.error());
    } else if (stop_requested(run)) {
      return;
    }
    // A null signal counts as a stop, so the loop body is entered only with a signal to
    // dereference here.
    if (!wait_unless_stopped(*run.shutdown, delay.take())) return;
  }
}

std::string failure_text(std::string_view text, const std::map<std::string, std::string>& secrets) {
  return validate::mask_secrets(cut_urls(text), stored_secrets(secrets));
}

std::string failure_text(std::string_view text, const ChannelInstance& instance) {
  return failure_text(text, instance.secrets);
}

std::string masked_text(std::string_view text, const std::map<std::string, std::string>& secrets) {
  return validate::mask_secrets(text, stored_secrets(secrets));
}

std::string request_failure(std::string_view error, const ChannelInstance& instance) {
  return failure_text(error, instance);
}

InboundMessage inbound_for(const ConnectorRun& run) {
  InboundMessage message;
  message.channel = run.instance.channel;
  message.instance_id = run.instance.id;
  return message;
}

// Without a queue the result is false as well, and the record is dropped.
bool deliver(const ConnectorRun& run, InboundMessage message) {
  return run.inbound != nullptr && run.inbound->push(std::move(message));
}

void log_info(std::string_view target, const ConnectorRun& run, std::string_view message,
              std::vector<logging::Field> fields) {
  logging::info(target, failure_text(message, run.instance), with_instance(run, std::move(fields)));
}

void report_connected(const ConnectorRun& run) {
  if (!stop_requested(run)) links::report_connected(run.instance.id);
}

void report_failed(const ConnectorRun& run, std::string_view text) {
  if (!stop_requested(run)) links::report_failed(run.instance.id, failure_text(text, run.instance));
}

void log_warn(std::string_view target, const ConnectorRun& run, std::string_view message,
              std::vector<logging::Field> fields) {
  logging::warn(target, failure_text(message, run.instance), with_instance(run, std::move(fields)));
}

void log_error(std::string_view target, const ConnectorRun& run, std::string_view message,
               std::vector<logging::Field> fields) {
  logging::error(target, failure_text(message, run.instance),
                 with_instance(run, std::move(fields)));
}

// The discarded value is not an object, so member answers null for every key of it and text_member
// answers nothing.
core::json::Json parse_body(std::string_view body) {
  auto parsed = core::json::parse(body);
  return parsed ? std::move(*parsed) : core::json::Json(core::json::Json::value_t::discarded);
}

// The result refers into value, or to one shared null that lives as long as the program. It must
// not be used after value is gone; nested calls work because each returns a reference into the
// same document.
const core::json::Json& member(const core::json::Json& value, std::string_view key) {
  static const core::json::Json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

std::optional<std::string> text_member(const core::json::Json& value, std::string_view key) {
  const auto& m = member(value, key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

std::string status_words(long status) {
  const auto phrase = core::http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

core::http::Request json_request(std::string method, std::string url, const core::json::Json& body,
                                 std::vector<core::http::Header> headers) {
  headers.push_back({"Content-Type", "application/json"});
  return {std::move(url), std::move(headers), std::move(method), core::json::compact(body)};
}

// A slash is not among the kept characters, so an id like a/b becomes a%2Fb and stays one segment
// of the path.
std::string path_segment(std::string_view text) {
  return core::text::percent_encode(text, "!$&'()*+,;=:@");
}

std::string query_value(std::string_view text) {
  return core::text::percent_encode(text);
}

}  // namespace vorrel::remote_im::channels
