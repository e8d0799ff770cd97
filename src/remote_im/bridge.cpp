#include "remote_im/bridge.hpp"
#include "remote_im/hosts.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/access.hpp"
#include "remote_im/app_sessions.hpp"
#include "remote_im/bindings.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/error_class.hpp"
#include "remote_im/links.hpp"
#include "remote_im/resumable_sessions.hpp"
#include "remote_im/slash.hpp"
#include "remote_im/texts.hpp"
#include "remote_im/turn_records.hpp"
#include "remote_im/vorrel_agent.hpp"

namespace vorrel::remote_im {

using core::json::Json;
using core::json::OrderedJson;

std::atomic<std::uint32_t>& restart_attempt() {
  static std::atomic<std::uint32_t> value{0};
  return value;
}

std::atomic<std::uint64_t>& next_retry_at() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

std::shared_ptr<RemoteImState> RemoteImState::create() {
  auto state = std::make_shared<RemoteImState>();
  if (auto config = load_bridge_config()) {
    state->inner_.enabled = config->enabled;
    state->inner_.lifecycle = config->lifecycle;
    state->inner_.allow_remote_yolo = config->allow_remote_yolo;
  } else {
    state->inner_.enabled = any_instance_enabled();
  }
  return state;
}

bool InboundQueue::push(InboundMessage message) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || aborted_ || items_.size() < capacity_; });
  if (closed_ || aborted_) return false;
  items_.push_back(std::move(message));
  changed_.notify_all();
  return true;
}

std::optional<InboundMessage> InboundQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
  if (aborted_ || items_.empty()) return std::nullopt;
  auto out = std::move(items_.front());
  items_.pop_front();
  changed_.notify_all();
  return out;
}

void InboundQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void InboundQueue::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  changed_.notify_all();
}

namespace channels {
namespace {

struct Registrations {
  std::mutex mutex;
  std::map<std::string, Connector> connectors;
  outbound::Senders senders;
};

Registrations& registrations() {
  static Registrations r;
  return r;
}

}  // namespace

void register_connector(const std::string& kind, Connector connector) {
  auto& r = registrations();
  std::lock_guard lock(r.mutex);
  r.connectors[kind] = std::move(connector);
}

void register_sender(const std::string& kind, outbound::Sender sender) {
  auto& r = registrations();
  std::lock_guard lock(r.mutex);
  r.senders[kind] = std::move(sender);
}

void clear_registrations() {
  auto& r = registrations();
  std::lock_guard lock(r.mutex);
  r.connectors.clear();
  r.senders.clear();
}

outbound::Senders registered_senders() {
  auto& r = registrations();
  std::lock_guard lock(r.mutex);
  return r.senders;
}

std::expected<void, std::string> generic_health_loop(const ConnectorRun& run) {
  const bool any_secret = std::any_of(run.instance.secrets.begin(), run.instance.secrets.end(),
                                      [](const auto& s) { return s.first != "_instance_id"; });
  if (!any_secret) return std::unexpected(run.channel + ": no secrets");
  logging::info(
      "vorrel_app_lib::remote_im::channels::generic",
      "generic channel connector active (health loop)",
      {logging::field("instance", run.instance.id), logging::field("channel", run.channel)});
  (void)set_instance_status(run.instance.id, std::nullopt);
  links::report_connected(run.instance.id);
  while (!stop_requested(run))
    if (!wait_unless_stopped(*run.shutdown, std::chrono::seconds(120))) break;
  return {};
}

void run_instance(ConnectorRun run) {
  Connector connector;
  {
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    if (auto found = r.connectors.find(run.channel); found != r.connectors.end())
      connector = found->second;
  }
  const auto id = run.instance.id;
  const auto kind = run.channel;
  const auto secrets = run.instance.secrets;
  const auto shutdown = run.shutdown;
  std::expected<void, std::string> ended;
  if (auto refused = hosts::refused_override(kind))
    ended = std::unexpected(*refused);
  else
    ended = connector ? connector(std::move(run)) : generic_health_loop(run);
  if (ended) return;
  const auto text = failure_text(ended.error(), secrets);
  logging::error(kChannelsTarget, fmt::format("channel connector exited: {}", text),
                 {logging::field("instance", id), logging::field("channel", kind)});
  (void)set_instance_status(id, text);
  // A connector that gave up is not connected: its result says so instead of "connecting".
  if (!shutdown || !shutdown->fired()) links::report_failed(id, text);
}

}  // namespace channels

namespace bridge {
namespace {

constexpr std::string_view kRuntimeTarget = "vorrel_app_lib::remote_im::runtime";
constexpr std::string_view kNoChannel = "no enabled channel with credentials";
constexpr std::string_view kEmptyAllow =
    "allow_from is empty: add your user id (or * for any) in Settings → Remote IM before enabling "
    "this channel";
constexpr std::string_view kAnyWithYolo =
    "allow_from * cannot be combined with remote auto-approval: list the sender ids, or turn "
    "auto-approval off";

struct RunningBridge {
  std::shared_ptr<ShutdownSignal> shutdown;
  std::shared_ptr<InboundQueue> inbound;
  std::shared_ptr<ImEngine> engine;
  std::shared_ptr<std::atomic<bool>> pump_finished;
};

struct RuntimeSlot {
  std::mutex mutex;
  std::vector<ConnectedChannel> connected;
  std::optional<RunningBridge> running;
};

RuntimeSlot& runtime_slot() {
  static RuntimeSlot slot;
  return slot;
}

std::uint64_t unix_now() {
  const auto since = core::clock().now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::optional<std::uint32_t> retry_secs_left() {
  const auto at = next_retry_at().load();
  const auto now = unix_now();
  if (at <= now) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(at - now, 0xFFFFFFFFu));
}

std::string preview_of(std::string_view text) {
  if (!core::text::is_valid_utf8(text)) return std::string(text.substr(0, 40));
  return core::text::truncate_chars(text, 40);
}

bool runs_in_pump(const InboundMessage& message) {
  auto command = slash::parse_slash_command(core::text::trim_unicode(message.text));
  return command && (command->kind == slash::SlashCommand::Kind::Help ||
                     command->kind == slash::SlashCommand::Kind::Stop);
}

void message_pump(std::shared_ptr<InboundQueue> inbound, std::shared_ptr<ImEngine> engine,
                  std::shared_ptr<std::atomic<bool>> finished) {
  logging::info(kRuntimeTarget, "remote_im: message pump started");
  while (auto message = inbound->pop()) {
    logging::info(
        kRuntimeTarget, "remote_im: engine recv",
        {logging::field("channel", message->channel),
         logging::field("instance", message->instance_id), logging::field("chat", message->chat_id),
         logging::field("sender", message->sender_id),
         logging::field("content_len", std::to_string(message->text.size())),
         logging::field("preview", preview_of(message->text))});
    if (runs_in_pump(*message)) {
      engine::handle(*engine, *message, std::nullopt);
      continue;
    }
    auto turn = engine::begin_turn(*engine, engine::scope_key(*engine, *message));
    auto task = [engine, message = std::move(*message),
                 turn = std::make_shared<TurnHandle>(std::move(turn))]() mutable {
      engine::handle(*engine, message, std::move(*turn));
    };
    core::start_detached_thread("remote-im-turn", std::move(task));
  }
  logging::warn(kRuntimeTarget, "remote_im: message pump exited (all senders dropped)");
  finished->store(true);
}

// Secrets plus "_instance_id" plus the non-blank string options that no secret names.
OutboundInstance outbound_for(const ChannelInstance& instance) {
  OutboundInstance out{instance.channel, instance.options, instance.secrets};
  out.secrets["_instance_id"] = instance.id;
  if (instance.options.is_object()) {
    for (const auto& [key, value] : instance.options.items()) {
      if (out.secrets.contains(key) || !value.is_string()) continue;
      const auto trimmed = core::text::trim_unicode(value.get_ref<const std::string&>());
      if (!trimmed.empty()) out.secrets[key] = std::string(trimmed);
    }
  }
  return out;
}

struct Registered {
  std::vector<ConnectedChannel> connected;
  std::vector<ChannelInstance> instances;
};

Registered register_instances(bool allow_remote_yolo) {
  Registered out;
  for (const auto& dto : load_channels_file()) {
    if (!dto.ready()) continue;
    auto secrets = secrets_for_instance(dto.id);
    if (secrets.empty()) continue;
    const auto rule = parse_acl(dto.acl);
    std::optional<std::string_view> refusal;
    if (!rule.any && rule.senders.empty()) refusal = kEmptyAllow;
    // Auto-approved turns for anyone who finds the bot would hand the machine to strangers.
    if (rule.any && allow_remote_yolo) refusal = kAnyWithYolo;
    if (refusal) {
      logging::error(kLogTarget, std::string(*refusal), {logging::field("instance", dto.id)});
      (void)set_instance_status(dto.id, std::string(*refusal));
      continue;
    }
    out.connected.push_back({dto.channel, dto.id, dto.name});
    ChannelInstance instance;
    instance.id = dto.id;
    instance.channel = dto.channel;
    instance.name = dto.name;
    instance.options = dto.options;
    instance.acl = dto.acl;
    instance.project_scope = dto.project_scope;
    instance.secrets = std::move(secrets);
    instance.enabled = true;
    out.instances.push_back(std::move(instance));
  }
  return out;
}

std::shared_ptr<ImEngine> build_engine(const std::vector<ChannelInstance>& instances,
                                       bool allow_remote_yolo) {
  auto engine = std::make_shared<ImEngine>();
  engine->outbound = std::make_shared<outbound::OutboundTable>(channels::registered_senders());
  auto store = load_scope_bindings(scope_bindings_path());
  publish_live_scope_store(store);
  engine->bindings = std::move(store);
  engine->app_sessions = app_sessions::recorder();
  engine->resumable_sessions = [](const std::optional<std::string>& project_id) {
    return control_plane::resumable_sessions(project_id);
  };
  engine->runner = vorrel_agent::chat_turn_runner();
  engine->allow_remote_yolo = allow_remote_yolo;
  engine->language = reply_locale();
  for (const auto& instance : instances) {
    engine->outbound->put(instance.id, outbound_for(instance));
    engine->instances[instance.id] = instance;
  }
  return engine;
}

// The turns of a bridge that goes away end with it, agent processes and all: none may keep
// working (and writing) for a host that will never take its reply.
void end_turns(const RunningBridge& running) {
  running.engine->stopping.store(true);
  if (const auto n = running.engine->turns->cancel_all())
    logging::info(kLogTarget, "remote_im: ending chat turns in flight",
                  {logging::field("turns", std::to_string(n))});
  vorrel_agent::signal_running_children(SIGTERM);
}

void fail_start(RemoteImInner& inner, std::string_view error) {
  logging::error(kLogTarget, "remote_im: bridge start failed",
                 {logging::field("error", std::string(error))});
  inner.last_error = std::string(error);
  inner.running = false;
  inner.state = "error";
}

std::vector<core::records::ImConnectedChannel> channel_records(std::vector<ConnectedChannel> list) {
  for (auto& c : list) {
    // What the connector last reported: "connected", "failed" (with the failure in words), or
    // "connecting" until it reports.
    const auto link = links::result(c.instance_id);
    c.link = !link ? "connecting" : link->connected ? "connected" : "failed";
    c.link_error = link ? link->error : std::nullopt;
  }
  return list;
}

// A running bridge none of whose channels could connect is up for nothing: it says so rather
// than that it listens.
bool every_link_failed(const std::vector<ConnectedChannel>& list) {
  if (list.empty()) return false;
  return std::all_of(list.begin(), list.end(), [](const ConnectedChannel& c) {
    const auto link = links::result(c.instance_id);
    return link && !link->connected;
  });
}

}  // namespace

void save_bridge_config(const RemoteImInner& inner) {
  remote_im::save_bridge_config({inner.enabled, inner.lifecycle, inner.allow_remote_yolo});
}

std::expected<void, std::string> start_bridge(RemoteImInner& inner) {
  inner.enabled = true;
  inner.last_error.reset();
  inner.state = "starting";
  save_bridge_config(inner);
  stop_bridge(inner, false);
  inner.state = "starting";

  const bool yolo = inner.allow_remote_yolo;
  auto registered = register_instances(yolo);
  if (registered.instances.empty()) {
    fail_start(inner, kNoChannel);
    return std::unexpected(std::string(kNoChannel));
  }
  auto engine = build_engine(registered.instances, yolo);
  turn_records::answer_left(engine);
  auto inbound = std::make_shared<InboundQueue>(256);
  auto shutdown = std::make_shared<ShutdownSignal>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  if (!core::start_detached_thread("remote-im-pump", [inbound, engine, finished] {
        message_pump(inbound, engine, finished);
      })) {
    fail_start(inner, "pump exited: could not start the message pump");
    return std::unexpected(*inner.last_error);
  }
  for (auto& instance : registered.instances) {
    instance.secrets["_instance_id"] = instance.id;
    channels::ConnectorRun run{std::move(instance), {}, inbound, shutdown};
    run.channel = run.instance.channel;
    core::start_detached_thread("remote-im-" + run.channel, [run = std::move(run)]() mutable {
      channels::run_instance(std::move(run));
    });
  }
  {
    auto& slot = runtime_slot();
    std::lock_guard lock(slot.mutex);
    slot.connected = registered.connected;
    slot.running = RunningBridge{shutdown, inbound, engine, finished};
  }
  inner.connected = registered.connected;
  inner.running = true;
  inner.state = "listening";
  restart_attempt().exchange(0);
  next_retry_at().exchange(0);
  std::vector<std::string> kinds;
  for (const auto& c : registered.connected) kinds.push_back(c.channel);
  logging::info(kLogTarget, "remote_im: in-process bridge started",
                {logging::field("channels", fmt::format("{}", kinds))});
  return {};
}

void stop_bridge(RemoteImInner& inner, bool disable) {
  auto& slot = runtime_slot();
  {
    std::lock_guard lock(slot.mutex);
    if (auto running = std::exchange(slot.running, std::nullopt)) {
      running->shutdown->fire();
      end_turns(*running);
      std::this_thread::sleep_for(kShutdownGrace);
      // Whatever ignored the polite request.
      vorrel_agent::signal_running_children(SIGKILL);
      // The pump stops at its next wait.
      running->inbound->abort();
    }
    slot.connected.clear();
  }
  links::clear();
  inner.running = false;
  inner.connected.clear();
  inner.state = "stopped";
  if (disable) {
    inner.last_error.reset();
    inner.enabled = false;
    restart_attempt().exchange(0);
    next_retry_at().exchange(0);
    save_bridge_config(inner);
  }
}

std::expected<void, std::string> enable_and_start(RemoteImInner& inner) {
  inner.enabled = true;
  save_bridge_config(inner);
  return start_bridge(inner);
}

core::records::ImBridgeStatus build_status(const RemoteImInner& inner) {
  std::vector<ConnectedChannel> connected;
  if (inner.running) {
    connected = inner.connected;
  } else if (inner.enabled) {
    for (const auto& dto : load_channels_file())
      if (dto.ready()) connected.push_back({dto.channel, dto.id, dto.name});
  }
  std::string state = "stopped";
  if (inner.running)
    state = every_link_failed(connected) ? "disconnected" : "listening";
  else if (inner.state == "starting")
    state = "starting";
  else if (inner.state == "error" && inner.last_error)
    state = "error";
  else if (inner.enabled && (inner.last_error || !connected.empty()))
    state = "degraded";
  const auto retry = retry_secs_left();
  std::optional<ErrorClass> kind;
  if (inner.last_error) kind = classify_error(*inner.last_error);
  const bool rate_limited = kind == ErrorClass::RateLimit;
  std::string phase;
  if (rate_limited)
    phase = "rate_limited";
  else if (inner.running)
    phase = "listening";
  else if (inner.state == "error")
    phase = "error";
  else if (inner.state == "starting")
    phase = (retry || inner.last_error) ? "restarting" : "starting";
  else if (inner.state == "listening")
    phase = "listening";
  else if (inner.enabled)
    phase = retry ? "backing_off" : "degraded";
  else
    phase = inner.last_error ? "error" : "stopped";

  return {.state = state,
          .enabled = inner.enabled,
          .lifecycle = inner.lifecycle.empty() ? std::string("attached") : inner.lifecycle,
          .allow_remote_yolo = inner.allow_remote_yolo,
          .connected_channels = channel_records(connected),
          .last_error = inner.last_error,
          .mock = false,
          .remote_bridge_path = fmt::format("{}://in-process", kBackend),
          .backend = std::string(kBackend),
          .restart_attempt = restart_attempt().load(),
          .next_retry_secs = retry,
          .recovery_phase = phase,
          .error_kind = kind ? std::optional(std::string(error_class_name(*kind))) : std::nullopt,
          .rate_limited = rate_limited};
}

std::uint64_t backoff_secs(std::uint32_t attempt) {
  const std::uint64_t n = attempt == 0xFFFFFFFFu ? attempt : attempt + 1ull;
  return std::min<std::uint64_t>(1ull << std::min<std::uint64_t>(n, 6), 60);
}

void watchdog_pass(RemoteImState& state) {
  auto held = state.lock();
  auto& inner = state.inner();
  if (!inner.enabled) return;
  if (inner.running) {
    auto& slot = runtime_slot();
    bool gone = false;
    {
      std::lock_guard lock(slot.mutex);
      gone = !slot.running || slot.running->pump_finished->load();
    }
    if (gone) {
      logging::warn(kLogTarget,
                    "remote_im: runtime handle finished while enabled — marking not running");
      {
        // Torn down as stop does, so that no connector of the dead bridge stays connected.
        std::lock_guard lock(slot.mutex);
        if (auto running = std::exchange(slot.running, std::nullopt)) {
          running->shutdown->fire();
          end_turns(*running);
          running->inbound->abort();
          std::this_thread::sleep_for(kShutdownGrace);
          vorrel_agent::signal_running_children(SIGKILL);
        }
        slot.connected.clear();
      }
      inner.running = false;
      inner.connected.clear();
      if (!inner.last_error) inner.last_error = "bridge connectors exited unexpectedly";
      inner.state = "degraded";
    }
  }
  if (inner.running) return;
  if (!any_instance_enabled()) return;
  const auto now = unix_now();
  const auto at = next_retry_at().load();
  if (at > now) {
    logging::debug(kLogTarget, "remote_im: backoff wait (no restart this tick)",
                   {logging::field("remaining_secs",
                                   std::to_string(std::min<std::uint64_t>(at - now, 0xFFFFFFFFu))),
                    logging::field("attempt", std::to_string(restart_attempt().load()))});
    if (inner.state != "starting") inner.state = "degraded";
    return;
  }
  const auto attempt = restart_attempt().fetch_add(1);
  inner.state = "starting";
  logging::info(kLogTarget, "remote_im: watchdog restart attempt",
                {logging::field("attempt", std::to_string(attempt))});
  auto started = start_bridge(inner);
  if (started) {
    logging::info(kLogTarget, "remote_im: watchdog restart ok",
                  {logging::field("attempt", std::to_string(attempt))});
    return;
  }
  const auto delay = backoff_secs(attempt);
  next_retry_at().store(now > UINT64_MAX - delay ? UINT64_MAX : now + delay);
  logging::warn(kLogTarget, "remote_im: watchdog restart failed; scheduled backoff",
                {logging::field("attempt", std::to_string(attempt)),
                 logging::field("wait_secs", std::to_string(delay)),
                 logging::field("error", started.error())});
  inner.state = "degraded";
}

void autostart_if_ready(RemoteImState& state) {
  auto held = state.lock();
  auto& inner = state.inner();
  if (inner.running) return;
  if (!inner.enabled) {
    // A bridge the user stopped stays stopped: only one that was never started or stopped (no
    // saved bridge configuration) is turned on for a usable instance.
    std::error_code ec;
    if (std::filesystem::exists(bridge_config_path(), ec) || ec) return;
    if (!any_instance_enabled()) return;
    inner.enabled = true;
    save_bridge_config(inner);
  }
  logging::info(kLogTarget, "remote_im: auto-starting bridge (enabled + ready instances)");
  if (auto started = start_bridge(inner); !started)
    logging::warn("remote_im", "remote_im: auto-start skipped/failed",
                  {logging::field("error", started.error())});
}

namespace {

struct WatchdogControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  bool started = false;
};

WatchdogControl& watchdog_control() {
  static WatchdogControl c;
  return c;
}

// False when the watchdog was told to stop meanwhile.
bool watchdog_sleep(std::chrono::milliseconds span) {
  auto& c = watchdog_control();
  std::unique_lock lock(c.mutex);
  return !c.cv.wait_for(lock, span, [&] { return c.stopping; });
}

}  // namespace

void start_watchdog(std::shared_ptr<RemoteImState> state) {
  auto& c = watchdog_control();
  {
    std::lock_guard lock(c.mutex);
    if (c.started) return;
    c.started = true;
    c.stopping = false;
  }
  core::start_detached_thread("remote-im-watchdog", [state] {
    if (!watchdog_sleep(std::chrono::seconds(20))) return;
    do watchdog_pass(*state);
    while (watchdog_sleep(std::chrono::seconds(15)));
  });
}

void stop_watchdog() {
  auto& c = watchdog_control();
  std::lock_guard lock(c.mutex);
  c.stopping = true;
  c.cv.notify_all();
}

void start_deferred_autostart(std::shared_ptr<RemoteImState> state) {
  core::start_detached_thread("remote-im-autostart", [state] {
    if (!watchdog_sleep(std::chrono::milliseconds(1500))) return;
    logging::info("remote_im", "remote_im: deferred autostart begin");
    autostart_if_ready(*state);
    logging::info("remote_im", "remote_im: deferred autostart finished");
  });
}

std::shared_ptr<ImEngine> running_engine() {
  auto& slot = runtime_slot();
  std::lock_guard lock(slot.mutex);
  return slot.running ? slot.running->engine : nullptr;
}

void testing_end_pump() {
  auto& slot = runtime_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.running) slot.running->inbound->abort();
}

core::records::ImDoctor doctor_report() {
  const auto instances = load_channels_file();
  std::size_t ready = 0;
  for (const auto& i : instances) ready += i.ready() ? 1 : 0;
  // Sorted by channel, as the page has always read it.
  Json protocols = Json::object();
  for (const auto& kind : supported_channels()) {
    const auto label = transport_label(kind);
    protocols[kind] = Json{{"protocol", label}, {"real", label != "generic-health"}};
  }
  return {.backend = std::string(kBackend),
          .channel_protocols = {OrderedJson(protocols)},
          .channels_supported = supported_channels(),
          .enabled_with_creds = ready,
          .external_agent_connect = false,
          .in_process = true,
          .instances = instances.size(),
          .node_remote_bridge = false,
          .resilience = {.backoff_cap_secs = 60,
                         .next_retry_secs = retry_secs_left().value_or(0),
                         .rate_global = 40,
                         .rate_per_chat = 8,
                         .rate_window_secs = 60,
                         .restart_attempt = restart_attempt().load()},
          .scan_supported = {"feishu", "lark", "weixin"}};
}

}  // namespace bridge
}  // namespace vorrel::remote_im
