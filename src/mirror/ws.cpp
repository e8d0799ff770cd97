#include "mirror/ws.hpp"

#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/results/connections.hpp"
#include "mirror/host.hpp"
#include "mirror/http.hpp"
#include "mirror/rpc.hpp"
#include "platform/headless/control_fields.hpp"

namespace vorrel::mirror::ws {

namespace {

using nlohmann::json;
constexpr std::string_view kLog = "vorrel_app_lib::mirror::ws";
constexpr std::size_t kMaxWaitingRequests = 1024;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json account_of(const json& status) {
  const json profile = status.value("profile", json::object());
  const auto text = [&](const char* key) {
    auto it = profile.find(key);
    return it != profile.end() && it->is_string() ? *it : json(nullptr);
  };
  json display = text("displayName");
  if (display.is_null()) display = text("email");
  return {{"signedIn", profile.value("signedIn", false)},
          {"displayName", display},
          {"email", text("email")},
          {"channel", status.value("channel", "")}};
}

class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(std::shared_ptr<MirrorHost> host, std::optional<MirrorHostContext> context,
                MirrorGrant grant, std::unique_ptr<ClientSlot> slot)
      : host_(std::move(host)),
        context_(std::move(context)),
        grant_(std::move(grant)),
        slot_(std::move(slot)) {}

  void open(const std::shared_ptr<core::net::WsConnection>& conn) {
    // The place was taken at admission; the count already holds this client.
    logging::info(kLog, "mirror: websocket client connected",
                  {logging::field("clients", host_->hub()->clients())});
    {
      std::lock_guard lock(mutex_);
      conn_ = conn;
      std::weak_ptr<ClientSession> weak = shared_from_this();
      sub_ = host_->hub()->subscribe([weak] {
        if (auto self = weak.lock()) self->drain();
      });
      // A stop or a new token between the admission and the subscription sent its close-all
      // before this session could see it.
      if (!host_->admits(grant_)) return end_locked();
    }
    auto status = host_->status();
    const auto phase = status.value("phase", "");
    json connection = {{"tunnel", phase == "waiting_tunnel" || phase == "live"},
                       {"clients", status.value("clients", 0)}};
    auto send_hello = [self = shared_from_this(), connection](json account) {
      // Read as it is sent: a later change reaches this session through the hub, after it.
      auto [name, payload] =
          core::event_payload(core::events::kMirrorHello, {.protocol = 1,
                                                           .host_version = VORREL_APP_VERSION,
                                                           .account = {std::move(account)},
                                                           .connection = {connection},
                                                           .read_only = self->host_->read_only()});
      json hello = {{"type", "event"}, {"name", std::move(name)}, {"payload", std::move(payload)}};
      {
        std::lock_guard lock(self->mutex_);
        if (auto conn = self->conn_.lock()) conn->send(dump(hello));
        self->greeted_ = true;
      }
      self->drain();
      self->next_request();
    };
    const auto invoke = command_invoker();
    if (context_ && context_->app && invoke) {
      invoke(*context_->app, "account_status",
             json{{"refreshBilling", false}, {"includeLocalUsage", true}},
             [send_hello](bool ok, json body) {
               send_hello(ok ? account_of(body)
                             : json{{"signedIn", false},
                                    {"displayName", nullptr},
                                    {"email", nullptr},
                                    {"channel", ""}});
             });
    } else {
      send_hello(json{{"signedIn", false}, {"displayName", nullptr}});
    }
  }

  void message(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (ended_ || !sub_) return;  // ended, or ending
      if (!host_->admits(grant_)) return refuse_locked();
      // A client that sends far more than it waits for is cut off instead of held in memory.
      if (requests_.size() >= kMaxWaitingRequests) {
        logging::warn(kLog, "mirror ws: too many requests waiting; closing",
                      {logging::field("waiting", requests_.size())});
        return end_locked();
      }
      requests_.push_back(std::move(text));
    }
    next_request();
  }

  void closed() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      sub_.reset();
      conn_.reset();
      requests_.clear();
    }
    const auto clients = slot_->release();
    logging::info(kLog, "mirror: websocket client disconnected",
                  {logging::field("clients", clients)});
  }

 private:
  // Forwards what the hub holds, unless a request is being answered. A session whose grant has
  // gone ends at once, even during a call: that is how a stop or a new token reaches it.
  void drain() {
    std::lock_guard lock(mutex_);
    if (ended_ || !sub_) return;
    if (!host_->admits(grant_)) return end_locked();
    if (!greeted_ || busy_) return;
    const auto conn = conn_.lock();
    for (;;) {
      auto got = sub_->try_receive();
      if (std::holds_alternative<std::monostate>(got)) return;
      if (auto* missed = std::get_if<Missed>(&got)) {
        logging::warn(kLog, "mirror ws client lagged; forcing resync reconnect",
                      {logging::field("skipped", missed->skipped)});
        return end_locked();
      }
      const auto& text = *std::get<std::shared_ptr<const std::string>>(got);
      if (text == kCloseAll) return end_locked();
      if (text == kRecheck) continue;  // the drain its wake starts checks the grant
      if (conn) conn->send(text);
    }
  }

  void end_locked() {
    sub_.reset();
    requests_.clear();
    if (auto conn = conn_.lock()) conn->close();
  }

  void refuse_locked() {
    logging::warn(kLog, "mirror ws: request on an expired mirror link refused; closing");
    end_locked();
  }

  // Answers the waiting requests one after the other; one answered at once is followed by the
  // next in this loop rather than by a deeper call.
  void next_request() {
    for (;;) {
      std::string text;
      {
        std::lock_guard lock(mutex_);
        if (pumping_ || !greeted_ || busy_ || ended_ || requests_.empty()) return;
        if (!host_->admits(grant_)) return refuse_locked();
        text = std::move(requests_.front());
        requests_.pop_front();
        busy_ = true;
        pumping_ = true;
      }
      handle(text);
      std::lock_guard lock(mutex_);
      pumping_ = false;
      if (busy_) return;  // its answer comes later and goes on from there
    }
  }

  void reply(json frame) {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      if (auto conn = conn_.lock(); conn && !ended_) conn->send(dump(frame));
    }
    drain();
    next_request();
  }

  void handle(const std::string& text) {
    // Nesting deeper than any request needs is refused before anything is built (the copies and
    // the dump of a deep value would overflow the stack), and a number past the largest double
    // like any other bad text. The frame's size was held to its method's limit as it arrived.
    auto parsed = core::json::parse_bounded(text, {.max_bytes = http::kMaxMessage});
    if (!parsed) {
      logging::warn(kLog, "mirror ws: invalid JSON", {logging::field("error", parsed.error())});
      return reply({{"type", "res"},
                    {"id", nullptr},
                    {"ok", false},
                    {"code", "BAD_REQUEST"},
                    {"error", "invalid JSON"}});
    }
    json& value = *parsed;
    if (!value.is_object() || !value.contains("type") || value["type"] != "req") {
      {
        std::lock_guard lock(mutex_);
        busy_ = false;
      }
      drain();
      return next_request();
    }
    json id = value.contains("id") ? value["id"] : json(nullptr);
    std::string method = value.contains("method") && value["method"].is_string()
                             ? value["method"].get<std::string>()
                             : std::string();
    json params = value.contains("params") ? value["params"] : json::object();
    rpc::dispatch(
        host_, context_, method, std::move(params),
        [self = shared_from_this(), id](rpc::Outcome outcome) {
          if (outcome)
            self->reply({{"type", "res"}, {"id", id}, {"ok", true}, {"result", *outcome}});
          else
            self->reply({{"type", "res"},
                         {"id", id},
                         {"ok", false},
                         {"code", outcome.error().code},
                         {"error", outcome.error().message}});
        });
  }

  std::shared_ptr<MirrorHost> host_;
  std::optional<MirrorHostContext> context_;
  const MirrorGrant grant_;
  std::unique_ptr<ClientSlot> slot_;  // given back when the session ends or goes
  std::mutex mutex_;
  // The connection owns this session through its handlers, and its pending reads keep it alive:
  // a strong handle here would keep both alive when the connection ends without closing.
  std::weak_ptr<core::net::WsConnection> conn_;
  std::unique_ptr<Subscription> sub_;
  std::deque<std::string> requests_;
  bool greeted_ = false;
  bool busy_ = false;
  bool pumping_ = false;
  bool ended_ = false;
};

}  // namespace

core::net::WsHandlers client_handlers(std::shared_ptr<MirrorHost> host,
                                      std::optional<MirrorHostContext> context, MirrorGrant grant,
                                      std::unique_ptr<ClientSlot> slot) {
  auto session = std::make_shared<ClientSession>(std::move(host), std::move(context),
                                                 std::move(grant), std::move(slot));
  core::net::WsHandlers h;
  h.on_open = [session](const std::shared_ptr<core::net::WsConnection>& conn) {
    session->open(conn);
  };
  h.on_message = [session](const std::shared_ptr<core::net::WsConnection>&, std::string text) {
    session->message(std::move(text));
  };
  // A frame is held to its method's limit as it arrives: one over it is never kept whole.
  h.message_limit = [](std::string_view head) {
    return rpc::frame_limit(platform::detail::page_frame_head(head).method);
  };
  h.on_too_large = [](const std::shared_ptr<core::net::WsConnection>& conn, std::string head,
                      std::size_t limit) {
    const auto frame = platform::detail::page_frame_head(head);
    const std::string what = frame.method.empty() ? "request" : frame.method;
    logging::warn(kLog, "mirror ws: request over its size limit refused",
                  {logging::field("method", what), logging::field("limit", limit)});
    conn->send(dump(
        {{"type", "res"},
         {"id", frame.id},
         {"ok", false},
         {"code", "BAD_REQUEST"},
         {"error", fmt::format("request too large: {} takes at most {} bytes", what, limit)}}));
  };
  h.on_read_error = [](const std::shared_ptr<core::net::WsConnection>&, std::string error) {
    logging::debug(kLog, "mirror ws recv error", {logging::field("error", error)});
  };
  h.on_close = [session](const std::shared_ptr<core::net::WsConnection>&) { session->closed(); };
  return h;
}

}  // namespace vorrel::mirror::ws
