// The session-bus client of the desktop services, over GDBus. One connection, made on first use
// by a thread that runs its own main context, so that signals arrive in both backends (the
// headless one runs no GLib loop).
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logging.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::desktop_bus {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Vorrel";
constexpr const char* kDesktopEntry = "zuz.urorazadi.vorrel-app";
// The desktop id of kDesktopEntry with its file suffix; the two must change together.
constexpr const char* kLauncherUri = "application://zuz.urorazadi.vorrel-app.desktop";

// `mutex_` guards the connection and `ready_`, `listener_mutex_` only the listener, so a signal
// can be delivered while another thread waits for a connection.
class Bus {
 public:
  static Bus& instance() {
    static Bus* bus = new Bus();  // lives to the end of the process with its thread
    return *bus;
  }

  // The connection, made again when an earlier one closed; null when there is no session bus.
  GDBusConnection* connection() {
    // The pointer is borrowed: the Bus keeps the reference and callers must not release it. Call
    // this from outside the bus thread, since making a connection waits for that thread.
    std::unique_lock lock(mutex_);
    if (connection_ && !g_dbus_connection_is_closed(connection_)) return connection_;
    if (connection_) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    // Cleared first, so that the wait below cannot take the outcome of an earlier attempt. A
    // failed attempt also sets `ready_`, with a null connection, and the next call tries again.
    ready_ = false;
    g_main_context_invoke(context_, &Bus::connect_on_thread, this);
    cv_.wait(lock, [this] { return ready_; });
    return connection_;
  }

  void set_listener(std::function<void(const NotificationResponse&)> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }

 private:
  Bus() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      // GDBus delivers signals to the context that is the thread's default at the time of
      // subscribing. `connect_on_thread` runs on this thread, so its subscription is served by
      // this loop.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    }).detach();
  }

  static gboolean connect_on_thread(gpointer data) {
    auto* self = static_cast<Bus*>(data);
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A connection of its own, apart from the shared one that `g_bus_get_sync` returns. The
      // message-bus flag makes GDBus register with the bus, without which no calls could be
      // routed.
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error) {
      logging::debug("desktop_notify", "session bus unavailable",
                     {logging::field("error", std::string(error->message))});
      g_error_free(error);
    }
    if (connection) {
      // Losing the bus must not end the process; `connection()` replaces a closed connection on
      // its next call.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      // Subscriptions belong to one connection, so each new one subscribes again. No member is
      // named here: `on_signal` sorts the signals by name.
      g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.Notifications",
                                         nullptr, kNotifyPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &Bus::on_signal, self, nullptr);
    }
    // Locked only after the blocking connect. The waiter in `connection()` gave the mutex up in
    // its wait, and is woken on failure too.
    std::lock_guard lock(self->mutex_);
    self->connection_ = connection;
    self->ready_ = true;
    self->cv_.notify_all();
    return G_SOURCE_REMOVE;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Bus*>(data);
    NotificationResponse response;
    const std::string name = signal;
    // The type is checked before unpacking because `g_variant_get` demands an exact match with its
    // format. Signals of another name or shape are ignored.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &response.id, &action);
      response.action = action;
    } else if (name == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      // The reason is read only to unpack the pair. A close passes on the id and leaves `action`
      // at its default.
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &response.id, &reason);
    } else {
      return;
    }
    // Called on a copy, outside the lock, so a slow listener does not block `set_listener`. A
    // listener just replaced may therefore still receive one last response.
    std::function<void(const NotificationResponse&)> listener;
    {
      std::lock_guard lock(self->listener_mutex_);
      listener = self->listener_;
    }
    if (listener) listener(response);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::mutex listener_mutex_;
  std::function<void(const NotificationResponse&)> listener_;
};

// The error of a failed call to the notification service, in our words where it has some.
std::string notification_error(GError* error) {
  std::string text;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    text = kNotificationServiceTimeout;
  else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
    text = kNoNotificationService;
  else
    text = error->message;
  // Consumes the error, whose message has been copied by now; callers must not free it again.
  g_error_free(error);
  return text;
}

// Blocks for at most `kCallTimeoutMs` once connected. A reply of another type than `reply_type`
// counts as a failure. On success the caller owns the reply and must unref it.
std::expected<GVariant*, std::string> call_notifications(const char* method, GVariant* parameters,
                                                         const char* reply_type) {
  GDBusConnection* connection = Bus::instance().connection();
  if (!connection) {
    // A sent call takes over the floating parameters; here nothing would, so they are sunk and
    // released.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(kNoNotificationService);
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kNotifyName, kNotifyPath, "org.freedesktop.Notifications", method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(notification_error(error));
  return reply;
}

}  // namespace

Status notification_service_answers() {
  // Any well-formed reply will do: its four strings are dropped unread.
  auto reply = call_notifications("GetServerInformation", nullptr, "(ssss)");
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

std::expected<std::vector<std::string>, std::string> notification_capabilities() {
  auto reply = call_notifications("GetCapabilities", nullptr, "(as)");
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  // The iterator is allocated here and needs its own free. "&s" lends strings out of the reply, so
  // the reply is released only after they are copied into `out`.
  g_variant_get(*reply, "(as)", &iter);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(iter, "&s", &cap)) out.emplace_back(cap);
  g_variant_iter_free(iter);
  g_variant_unref(*reply);
  return out;
}

std::expected<std::uint32_t, std::string> notify(const std::string& title,
                                                 const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label pairs: "default" is the key that comes back in
  // ActionInvoked, "Open" its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  // The 0 replaces no earlier notification, the empty string names no icon, and -1 leaves the
  // expiry to the service. Building the tuple also consumes both builders. Title and body must be
  // valid UTF-8, as GVariant strings require.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1);
  auto reply = call_notifications("Notify", parameters, "(u)");
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

// Without a bus the listener is still kept, and signals reach it once a later call connects.
void set_response_listener(std::function<void(const NotificationResponse&)> listener) {
  Bus::instance().set_listener(std::move(listener));
  (void)Bus::instance().connection();  // subscribed before the first notification is shown
}

// Gives the portal's number uninterpreted. No bus, a failed call and a value of another type all
// give nothing, so callers cannot tell them apart.
std::optional<std::uint32_t> portal_color_scheme() {
  GDBusConnection* connection = Bus::instance().connection();
  if (!connection) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // The portal wraps the value once more in a variant.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // The inner value has its own reference, so the wrapper can go first. A reply of (<<uint32
    // 1>>) leaves <uint32 1> after the read above, and one pass here yields 1.
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> scheme;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    scheme = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  return scheme;
}

Status update_launcher_entry(std::optional<std::int64_t> count) {
  GDBusConnection* connection = Bus::instance().connection();
  if (!connection) return std::unexpected("no session bus");
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // No count sends 0 with count-visible false, which hides the badge; a count of 0 sends 0 with
  // true. Both properties go out each time, so the earlier state is overwritten.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  GError* error = nullptr;
  // A broadcast without a reply: success means that the signal was handed to the connection, not
  // that a launcher showed it.
  if (!g_dbus_connection_emit_signal(connection, nullptr, "/", "com.canonical.Unity.LauncherEntry",
                                     "Update", g_variant_new("(sa{sv})", kLauncherUri, &props),
                                     &error)) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace vorrel::platform::desktop_bus
