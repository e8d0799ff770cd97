#pragma once
// The remote folder of the data root: the configured chat-platform instances (channels.json),
// their credentials kept apart (channel-secrets.json) and the bridge's own settings
// (bridge-config.json).
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/results/connections.hpp"

namespace vorrel::remote_im {

// One configured bot or app account on one chat platform; the front end gets and sends the same
// eleven keys.
struct ChannelInstanceDto {
  std::string id;
  std::string channel;
  std::string name;
  bool enabled = false;
  bool has_credentials = false;
  core::json::Json options;
  core::json::Json acl;
  core::json::Json project_scope;
  std::string presenter;
  std::string status;
  std::optional<std::string> last_error;

  bool ready() const { return enabled && has_credentials; }
  // As the page and the channels file have it.
  core::records::ImChannelInstance record() const;
  core::json::OrderedJson serialize() const;
};

// Reads one record; every key but `lastError` is required.
std::expected<ChannelInstanceDto, std::string> read_instance(const core::json::Json& value);

using SecretMap = std::map<std::string, std::string>;
using ChannelSecrets = std::map<std::string, SecretMap>;  // instance id -> credentials

// <data root>/remote, created with its logs folder (failures ignored).
std::filesystem::path remote_dir();
std::filesystem::path channels_path();
std::filesystem::path secrets_path();
std::filesystem::path bridge_config_path();

// Missing, unreadable or damaged: empty. A damaged file is set aside under its quarantine name.
std::vector<ChannelInstanceDto> load_channels_file();
ChannelSecrets load_channel_secrets();

// Whole-file replacement, 0600, under the file's store lock.
std::expected<void, std::string> save_channels_file(const std::vector<ChannelInstanceDto>& list);
std::expected<void, std::string> save_channel_secrets(const ChannelSecrets& secrets);

// One load-change-save under the file's store lock. A file that cannot be read fails the change
// ("write channels: cannot read the current file: {}"); a damaged one is set aside first.
std::expected<void, std::string> update_channels(
    const std::function<void(std::vector<ChannelInstanceDto>&)>& change);
std::expected<void, std::string> update_secrets(const std::function<void(ChannelSecrets&)>& change);

// The exact text that save writes.
std::string channels_text(const std::vector<ChannelInstanceDto>& list);

SecretMap secrets_for_instance(const std::string& instance_id);
bool any_instance_enabled();
// Records a connection outcome of the first instance with this id.
std::expected<void, std::string> set_instance_status(const std::string& instance_id,
                                                     const std::optional<std::string>& error);

std::string_view transport_label(std::string_view channel);
// The fifteen kinds, in the order the doctor lists them.
const std::vector<std::string>& supported_channels();

// "instance id must be 1 to 128 characters of A-Z a-z 0-9 . _ -" for ".", ".." and anything
// else that is not such a text.
std::expected<void, std::string> check_instance_id(std::string_view id);

struct BridgePersistedConfig {
  bool enabled = false;
  std::string lifecycle = "attached";
  bool allow_remote_yolo = false;
};
// Nothing when the file is missing or not a regular file; defaults when it is unusable.
std::optional<BridgePersistedConfig> load_bridge_config();
std::string bridge_config_text(const BridgePersistedConfig& config);
// Atomic replacement; failures are logged.
void save_bridge_config(const BridgePersistedConfig& config);

}  // namespace vorrel::remote_im
