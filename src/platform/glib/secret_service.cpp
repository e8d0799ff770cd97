// The Secret Service client over libsecret: a service object of its own for each call (not
// libsecret's cached default), on GLib's session bus connection.
#include "platform/secret_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>
#include <utility>

namespace vorrel::platform::secret_service {

namespace {

// Items are matched by their attributes alone, so that those made by other clients of the same
// service and account are found too.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The session bus connection and a service object of its own on it; both let go with the
// object. libsecret's service always takes GLib's shared session connection: it is held here
// across the call with exit-on-close off, so that a bus that goes away fails the call instead of
// ending the process.
class Session {
 public:
  static std::expected<GDBusConnection*, std::string> connect() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) return std::unexpected(take_error(error, "no session bus"));
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
  }

  static std::expected<Session, std::string> open() {
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
      g_object_unref(*connection);
      return std::unexpected(take_error(error, "Secret Service unavailable"));
    }
    return Session(*connection, service);
  }

  Session(Session&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)),
        service_(std::exchange(other.service_, nullptr)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (service_) g_object_unref(service_);
    if (connection_) g_object_unref(connection_);
  }

  SecretService* service() const { return service_; }

 private:
  Session(GDBusConnection* connection, SecretService* service)
      : connection_(connection), service_(service) {}
  GDBusConnection* connection_;
  SecretService* service_;
};

GHashTable* attributes(std::string_view service, std::string_view account) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  return table;
}

// Whether the service holds an item of these attributes (only a locked one, with `locked_only`).
// Asks no unlock.
std::expected<bool, std::string> find_item(SecretService* service, GHashTable* attrs,
                                           bool locked_only) {
  GError* error = nullptr;
  GList* items =
      secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) return std::unexpected(take_error(error, "search failed"));
  bool found = false;
  for (GList* item = items; item; item = item->next)
    found = found || !locked_only || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return found;
}

std::expected<bool, std::string> has_item(SecretService* service, GHashTable* attrs) {
  return find_item(service, attrs, false);
}

// A lookup answers nothing for a locked item whose unlock was refused or could not be asked: the
// item is not missing, and the caller must not take it for so.
std::expected<bool, std::string> has_locked_item(SecretService* service, GHashTable* attrs) {
  return find_item(service, attrs, true);
}

}  // namespace

std::expected<void, std::string> session_bus() {
  auto connection = Session::connect();
  if (!connection) return std::unexpected(connection.error());
  g_object_unref(*connection);
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view account) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  GHashTable* attrs = attributes(service, account);
  GError* error = nullptr;
  SecretValue* value =
      secret_service_lookup_sync(session->service(), schema(), attrs, nullptr, &error);
  if (error) {
    g_hash_table_unref(attrs);
    return std::unexpected(take_error(error, "lookup failed"));
  }
  if (!value) {
    auto locked = has_locked_item(session->service(), attrs);
    g_hash_table_unref(attrs);
    if (!locked) return std::unexpected(locked.error());
    if (*locked) return std::unexpected(std::string(kLocked));
    return std::nullopt;
  }
  g_hash_table_unref(attrs);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return secret;
}

std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                       std::string_view label, std::string_view secret) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  GHashTable* attrs = attributes(service, account);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label_text(label);
  GError* error = nullptr;
  const gboolean stored =
      secret_service_store_sync(session->service(), schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                label_text.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  if (!stored) return std::unexpected(take_error(error, "the Secret Service did not store it"));
  return {};
}

std::expected<void, std::string> clear(std::string_view service, std::string_view account) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  GHashTable* attrs = attributes(service, account);
  GError* error = nullptr;
  const gboolean removed =
      secret_service_clear_sync(session->service(), schema(), attrs, nullptr, &error);
  if (error) {
    g_hash_table_unref(attrs);
    return std::unexpected(take_error(error, "clear failed"));
  }
  // Nothing removed: either there was nothing, or the item stays (locked, say).
  auto left =
      removed ? std::expected<bool, std::string>(false) : has_item(session->service(), attrs);
  g_hash_table_unref(attrs);
  if (!left) return std::unexpected(left.error());
  if (*left) return std::unexpected(std::string("the Secret Service kept the item"));
  return {};
}

}  // namespace vorrel::platform::secret_service
