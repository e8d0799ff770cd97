#pragma once
// What every platform connector shares: the setting lookup, the one HTTP configuration of the
// chat connectors, stop-aware waits on the process clock, the reconnect schedule, failure texts
// fit for logs and the page, and the waiting delivery into the bridge's inbound queue.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "remote_im/access.hpp"
#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels {

inline constexpr std::string_view kChannelsTarget = "vorrel_app_lib::remote_im::channels";
inline constexpr std::string_view kUserAgent = "VorrelApp-RemoteIM/1.0";
inline constexpr std::chrono::seconds kRequestTimeout{30};

// The secret of `key` trimmed when not blank, else the option of `key` when it is a text that is
// not blank (trimmed), else nothing.
std::optional<std::string> secret_or_option(const std::map<std::string, std::string>& secrets,
                                            const core::json::Json& options, std::string_view key);

// A fresh client configuration for one request: 30 s in all, the bridge's user agent, the
// application's proxy route and, for a test host, `VORREL_REMOTE_IM_CA_FILE`.
core::http::Options http_client();
// The same, and the request ends within about a second once `stop` fires.
core::http::Options http_client(const ShutdownSignal& stop);
// A Bearer (or other) Authorization header that is kept to its host and never logged.
core::http::Header auth_header(std::string value);

// True once the bridge asked the connector to stop.
bool stop_requested(const ConnectorRun& run);
// Waits `span` on `core::clock()`; false (at once) when the stop comes first or came before.
bool wait_unless_stopped(const ShutdownSignal& stop, std::chrono::milliseconds span);

// The reconnect delay of the socket connectors: 2 s at the start, doubled after each wait up to
// 60 s, never reset while the connector runs.
class ReconnectDelay {
 public:
  std::chrono::seconds current() const { return current_; }
  // The delay to wait now; the next one is doubled.
  std::chrono::seconds take();

 private:
  std::chrono::seconds current_{2};
};

// One connection after another until the stop: the stop check before each `connect_once`, its
// error logged at warn as `prefix` + the masked text, then the stop-aware delay wait.
// `connect_once` returns when its connection ends (it watches the stop itself).
void reconnect_loop(const ConnectorRun& run, std::string_view target, std::string_view prefix,
                    const std::function<std::expected<void, std::string>()>& connect_once);

// A text fit for a log line, a failure or `lastError`: URLs cut out (they may carry tokens in
// their path or query), then the instance's stored secrets and anything secret-looking masked as
// "[REDACTED]".
std::string failure_text(std::string_view text, const std::map<std::string, std::string>& secrets);
std::string failure_text(std::string_view text, const ChannelInstance& instance);
// Only the masking, for a platform's answer body that is shown as it came.
std::string masked_text(std::string_view text, const std::map<std::string, std::string>& secrets);
// A transport failure of one request: the client's text without the request's address.
std::string request_failure(std::string_view error, const ChannelInstance& instance);

// A record with the instance's channel and id filled in.
InboundMessage inbound_for(const ConnectorRun& run);
// Hands the record to the pump, waiting while the queue is full; false when the queue is closed
// (the record is dropped).
bool deliver(const ConnectorRun& run, InboundMessage message);

// The connection result the bridge's status shows for the instance (the failure masked); a
// connector being stopped reports nothing.
void report_connected(const ConnectorRun& run);
void report_failed(const ConnectorRun& run, std::string_view text);

// Log records carrying `instance` (and the extra fields), their texts masked.
void log_info(std::string_view target, const ConnectorRun& run, std::string_view message,
              std::vector<logging::Field> fields = {});
void log_warn(std::string_view target, const ConnectorRun& run, std::string_view message,
              std::vector<logging::Field> fields = {});
void log_error(std::string_view target, const ConnectorRun& run, std::string_view message,
               std::vector<logging::Field> fields = {});

// A JSON body, or a discarded value when the text is not JSON.
core::json::Json parse_body(std::string_view body);
// `value[key]`, or null when `value` is not an object or lacks the key.
const core::json::Json& member(const core::json::Json& value, std::string_view key);
// A text member, or nothing.
std::optional<std::string> text_member(const core::json::Json& value, std::string_view key);

// "403 Forbidden"; "599 <unknown status code>" for a number without a standard phrase.
std::string status_words(long status);
// Whether the status is 200 to 299.
inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}
// A POST (or other method) with a compact JSON body.
core::http::Request json_request(std::string method, std::string url, const core::json::Json& body,
                                 std::vector<core::http::Header> headers = {});

// Percent-encodes everything outside RFC 3986 `pchar` (for ids put into a path).
std::string path_segment(std::string_view text);
// Percent-encodes for a query value (unreserved characters kept).
std::string query_value(std::string_view text);

}  // namespace vorrel::remote_im::channels
