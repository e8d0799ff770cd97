#include "remote_im/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::remote_im {
namespace {

using core::json::Json;
using core::json::OrderedJson;
namespace fs = std::filesystem;
constexpr std::string_view kFilesTarget = "vorrel_app_lib::remote_im::bridge";

// The file's text: nothing when it does not exist, an error when it cannot be read.
struct FileText {
  bool exists = false;
  std::string text;
};

std::expected<FileText, std::string> read_text(const fs::path& path) {
  FileText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return std::unexpected(store_lock::os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  out.exists = true;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(store_lock::os_error_text(error));
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

const Json& required(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(fmt::format("missing field `{}`", key));
  return *found;
}

std::string required_string(const Json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_string()) throw std::runtime_error(fmt::format("`{}` must be a string", key));
  return value.get<std::string>();
}

bool required_bool(const Json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_boolean()) throw std::runtime_error(fmt::format("`{}` must be a boolean", key));
  return value.get<bool>();
}

std::expected<std::vector<ChannelInstanceDto>, std::string> parse_channels(std::string_view text) {
  if (!core::text::is_valid_utf8(text))
    return std::unexpected("stream did not contain valid UTF-8");
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("expected an object");
  const auto found = parsed->find("instances");
  if (found == parsed->end() || !found->is_array())
    return std::unexpected("`instances` must be an array");
  std::vector<ChannelInstanceDto> out;
  for (const auto& item : *found) {
    auto instance = read_instance(item);
    if (!instance) return std::unexpected(instance.error());
    out.push_back(std::move(*instance));
  }
  return out;
}

std::expected<ChannelSecrets, std::string> parse_secrets(std::string_view text) {
  if (!core::text::is_valid_utf8(text))
    return std::unexpected("stream did not contain valid UTF-8");
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("expected an object");
  ChannelSecrets out;
  for (const auto& [id, map] : parsed->items()) {
    if (!map.is_object())
      return std::unexpected(fmt::format("secrets of `{}` must be an object", id));
    SecretMap inner;
    for (const auto& [key, value] : map.items()) {
      if (!value.is_string())
        return std::unexpected(fmt::format("secret `{}` of `{}` must be a string", key, id));
      inner[key] = value.get<std::string>();
    }
    out[id] = std::move(inner);
  }
  return out;
}

// Reads a file for a loader (never fails) or for an update (fails when it cannot be read, or
// when a damaged file could not be set aside).
template <class T, class Parse>
std::expected<T, std::string> read_store_file(const fs::path& path, Parse parse, bool for_update) {
  auto text = read_text(path);
  if (!text) {
    if (for_update) return std::unexpected(text.error());
    return T{};
  }
  if (!text->exists) return T{};
  auto parsed = parse(text->text);
  if (parsed) return std::move(*parsed);
  if (auto moved = store::detail::quarantine(path, parsed.error()); !moved && for_update)
    return std::unexpected(moved.error());
  return T{};
}

std::expected<void, std::string> write_secret_file(const fs::path& path, const std::string& bytes,
                                                   std::string_view prefix) {
  if (auto written = store::atomic_write(path, bytes, 0600); !written)
    return std::unexpected(fmt::format("{}{}", prefix, written.error()));
  ::chmod(path.c_str(), 0600);
  return {};
}

std::string secrets_text(const ChannelSecrets& secrets) {
  Json root = Json::object();
  for (const auto& [id, map] : secrets) {
    Json inner = Json::object();
    for (const auto& [key, value] : map) inner[key] = value;
    root[id] = std::move(inner);
  }
  return core::json::pretty(root);
}

template <class T, class Parse, class Write>
std::expected<void, std::string> update_file(const fs::path& path, Parse parse,
                                             const std::function<void(T&)>& change, Write write,
                                             std::string_view prefix) {
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(fmt::format("{}{}", prefix, guard.error()));
  auto current = read_store_file<T>(path, parse, true);
  if (!current) {
    store_lock::release(std::move(*guard));
    return std::unexpected(
        fmt::format("{}cannot read the current file: {}", prefix, current.error()));
  }
  change(*current);
  auto written = write(path, *current);
  store_lock::release(std::move(*guard));
  return written;
}

std::expected<void, std::string> write_channels(const fs::path& path,
                                                const std::vector<ChannelInstanceDto>& list) {
  (void)store::ensure_data_dirs();
  return write_secret_file(path, channels_text(list), "write channels: ");
}

std::expected<void, std::string> write_secrets(const fs::path& path, const ChannelSecrets& map) {
  return write_secret_file(path, secrets_text(map), "write secrets: ");
}

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

core::records::ImChannelInstance ChannelInstanceDto::record() const {
  return {.id = id,
          .channel = channel,
          .name = name,
          .enabled = enabled,
          .has_credentials = has_credentials,
          .options = OrderedJson(options),
          .acl = OrderedJson(acl),
          .project_scope = OrderedJson(project_scope),
          .presenter = presenter,
          .status = status,
          .last_error = last_error};
}

OrderedJson ChannelInstanceDto::serialize() const {
  return core::records::to_json(record());
}

std::expected<ChannelInstanceDto, std::string> read_instance(const Json& value) {
  if (!value.is_object()) return std::unexpected("an instance must be an object");
  try {
    ChannelInstanceDto out;
    out.id = required_string(value, "id");
    out.channel = required_string(value, "channel");
    out.name = required_string(value, "name");
    out.enabled = required_bool(value, "enabled");
    out.has_credentials = required_bool(value, "hasCredentials");
    out.options = required(value, "options");
    out.acl = required(value, "acl");
    out.project_scope = required(value, "projectScope");
    out.presenter = required_string(value, "presenter");
    out.status = required_string(value, "status");
    if (const auto found = value.find("lastError"); found != value.end() && !found->is_null()) {
      if (!found->is_string()) return std::unexpected("`lastError` must be a string or null");
      out.last_error = found->get<std::string>();
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

fs::path remote_dir() {
  const auto dir = store::app_data_root() / "remote";
  std::error_code ec;
  fs::create_directories(dir / "logs", ec);
  return dir;
}

fs::path channels_path() {
  return remote_dir() / "channels.json";
}
fs::path secrets_path() {
  return remote_dir() / "channel-secrets.json";
}
fs::path bridge_config_path() {
  return remote_dir() / "bridge-config.json";
}

std::string channels_text(const std::vector<ChannelInstanceDto>& list) {
  OrderedJson root = OrderedJson::object();
  root["instances"] = OrderedJson::array();
  for (const auto& instance : list) root["instances"].push_back(instance.serialize());
  return core::json::pretty(root);
}

std::vector<ChannelInstanceDto> load_channels_file() {
  return read_store_file<std::vector<ChannelInstanceDto>>(channels_path(), parse_channels, false)
      .value_or(std::vector<ChannelInstanceDto>{});
}

ChannelSecrets load_channel_secrets() {
  return read_store_file<ChannelSecrets>(secrets_path(), parse_secrets, false)
      .value_or(ChannelSecrets{});
}

std::expected<void, std::string> save_channels_file(const std::vector<ChannelInstanceDto>& list) {
  return update_channels([&](std::vector<ChannelInstanceDto>& current) { current = list; });
}

std::expected<void, std::string> save_channel_secrets(const ChannelSecrets& secrets) {
  return update_secrets([&](ChannelSecrets& current) { current = secrets; });
}

std::expected<void, std::string> update_channels(
    const std::function<void(std::vector<ChannelInstanceDto>&)>& change) {
  return update_file<std::vector<ChannelInstanceDto>>(channels_path(), parse_channels, change,
                                                      write_channels, "write channels: ");
}

std::expected<void, std::string> update_secrets(
    const std::function<void(ChannelSecrets&)>& change) {
  auto written = update_file<ChannelSecrets>(secrets_path(), parse_secrets, change, write_secrets,
                                             "write secrets: ");
  logging::secrets_changed();
  return written;
}

SecretMap secrets_for_instance(const std::string& instance_id) {
  auto all = load_channel_secrets();
  const auto found = all.find(instance_id);
  return found == all.end() ? SecretMap{} : found->second;
}

bool any_instance_enabled() {
  for (const auto& instance : load_channels_file())
    if (instance.ready()) return true;
  return false;
}

std::expected<void, std::string> set_instance_status(const std::string& instance_id,
                                                     const std::optional<std::string>& error) {
  return update_channels([&](std::vector<ChannelInstanceDto>& list) {
    for (auto& instance : list) {
      if (instance.id != instance_id) continue;
      instance.last_error = error;
      if (error)
        instance.status = "error";
      else if (instance.has_credentials)
        instance.status = "configured";
      return;
    }
  });
}

std::string_view transport_label(std::string_view channel) {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"feishu", "feishu-ws-long-connection"},
      {"lark", "feishu-ws-long-connection"},
      {"dingtalk", "dingtalk-stream-gateway"},
      {"wecom", "wecom-ws-or-webhook"},
      {"slack", "slack-socket-mode"},
      {"discord", "discord-gateway"},
      {"telegram", "telegram-getupdates"},
      {"weixin", "weixin-ilink-longpoll"},
      {"qqbot", "qqbot-official-gateway"},
      {"qq", "qq-onebot-ws"},
      {"line", "line-webhook"},
      {"matrix", "matrix-sync"},
      {"wps-xiezuo", "wps-xiezuo-ws"},
      {"wps-agentspace", "wps-agentspace-ws-or-poll"},
      {"weibo", "weibo-ws"}};
  const auto found = labels.find(channel);
  return found == labels.end() ? std::string_view("generic-health") : found->second;
}

const std::vector<std::string>& supported_channels() {
  static const std::vector<std::string> kinds = {
      "feishu", "lark",     "dingtalk", "wecom",   "weixin", "wps-xiezuo", "weibo",         "qq",
      "qqbot",  "telegram", "slack",    "discord", "matrix", "line",       "wps-agentspace"};
  return kinds;
}

std::expected<void, std::string> check_instance_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 128 && id != "." && id != "..";
  for (char c : id) ok = ok && id_char(c);
  if (ok) return {};
  return std::unexpected("instance id must be 1 to 128 characters of A-Z a-z 0-9 . _ -");
}

std::optional<BridgePersistedConfig> load_bridge_config() {
  const auto path = bridge_config_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  BridgePersistedConfig out;
  auto text = read_text(path);
  if (!text || !core::text::is_valid_utf8(text->text)) return out;
  auto parsed = core::json::parse(text->text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_object()) return out;
  BridgePersistedConfig read;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "enabled") {
      if (!value.is_boolean()) return out;
      read.enabled = value.get<bool>();
    } else if (key == "lifecycle") {
      if (!value.is_string()) return out;
      read.lifecycle = value.get<std::string>();
    } else if (key == "allowRemoteYolo") {
      if (!value.is_boolean()) return out;
      read.allow_remote_yolo = value.get<bool>();
    }
  }
  return read;
}

std::string bridge_config_text(const BridgePersistedConfig& config) {
  OrderedJson out = OrderedJson::object();
  out["enabled"] = config.enabled;
  out["lifecycle"] = config.lifecycle.empty() ? std::string("attached") : config.lifecycle;
  out["allowRemoteYolo"] = config.allow_remote_yolo;
  return core::json::pretty(out);
}

void save_bridge_config(const BridgePersistedConfig& config) {
  (void)store::ensure_data_dirs();
  const auto path = bridge_config_path();
  auto guard = store_lock::acquire(path);
  if (!guard) {
    logging::warn(kFilesTarget, "remote_im: persist bridge config failed: " + guard.error());
    return;
  }
  auto written = store::atomic_write(path, bridge_config_text(config));
  store_lock::release(std::move(*guard));
  if (!written)
    logging::warn(kFilesTarget, "remote_im: persist bridge config failed: " + written.error());
}

}  // namespace vorrel::remote_im
