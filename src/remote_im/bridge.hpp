#pragma once
// The in-process chat bridge: start rebuilds it from the remote files (engine context, inbound
// queue, message pump, one connector per usable instance), stop tears it down, the watchdog keeps
// it up and the status tells the page where it stands.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/once_signal.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/files.hpp"
#include "remote_im/state.hpp"

namespace vorrel::remote_im {

// The bounded queue between the connectors and the pump (256 records). A full queue holds the
// connectors back; `close` lets the pump take what is left, `abort` ends its wait at once.
class InboundQueue {
 public:
  explicit InboundQueue(std::size_t capacity = 256) : capacity_(capacity) {}
  // False when the queue no longer takes records.
  bool push(InboundMessage message);
  std::optional<InboundMessage> pop();
  void close();
  void abort();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<InboundMessage> items_;
  std::size_t capacity_;
  bool closed_ = false;
  bool aborted_ = false;
};

// Set once when the bridge shuts down; connectors watch it.
using ShutdownSignal = core::OnceSignal;

namespace channels {

// What one connector task gets: its instance (with "_instance_id" among the secrets), the
// inbound queue and the shutdown signal. It returns success when the signal fired, or an error
// text for settings it cannot work with (then the instance shows the error).
struct ConnectorRun {
  ChannelInstance instance;
  std::string channel;
  std::shared_ptr<InboundQueue> inbound;
  std::shared_ptr<const ShutdownSignal> shutdown;
};
using Connector = std::function<std::expected<void, std::string>(ConnectorRun)>;

// Connectors and senders by channel kind, matched exactly (case too); a kind without one runs
// the generic health loop and has no sender.
void register_connector(const std::string& kind, Connector connector);
void register_sender(const std::string& kind, outbound::Sender sender);
void clear_registrations();
outbound::Senders registered_senders();

// The body of one connector task: the connector of the kind runs to its end; an error is logged
// ("channel connector exited: …") and recorded as the instance's status "error" and lastError.
void run_instance(ConnectorRun run);
// Kinds without a platform protocol: "<kind>: no secrets" without any secret, else marks the
// instance connected and waits for the shutdown in 120 s steps.
std::expected<void, std::string> generic_health_loop(const ConnectorRun& run);

}  // namespace channels

namespace bridge {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::bridge";
inline constexpr std::string_view kBackend = "native";
inline constexpr std::chrono::milliseconds kShutdownGrace{200};

std::expected<void, std::string> start_bridge(RemoteImInner& inner);
void stop_bridge(RemoteImInner& inner, bool disable);
std::expected<void, std::string> enable_and_start(RemoteImInner& inner);
void save_bridge_config(const RemoteImInner& inner);

core::records::ImBridgeStatus build_status(const RemoteImInner& inner);

// One watchdog pass and the autostart rule; both take the state's lock.
void watchdog_pass(RemoteImState& state);
void autostart_if_ready(RemoteImState& state);
// The watchdog thread: first pass 20 s after the start, then 15 s after each pass, until
// `stop_watchdog`.
void start_watchdog(std::shared_ptr<RemoteImState> state);
void stop_watchdog();
// After 1.5 s, the autostart rule once.
void start_deferred_autostart(std::shared_ptr<RemoteImState> state);

// The back-off after the failed attempt `attempt` (0-based): 2, 4, 8, 16, 32, then 60 s.
std::uint64_t backoff_secs(std::uint32_t attempt);

// The bridge's engine while it runs (tests).
std::shared_ptr<ImEngine> running_engine();
// Ends the running pump as a crash would (tests).
void testing_end_pump();

core::records::ImDoctor doctor_report();

}  // namespace bridge
}  // namespace vorrel::remote_im
