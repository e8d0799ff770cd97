/*
 * Carries out the page's chat-platform commands on two kinds of state: the channel and secret
 * files, changed through update_channels and update_secrets, and the in-memory bridge state, used
 * under the lock of the shared RemoteImState. Commands that change an instance finish their file
 * work first and take the state lock only afterwards, to bring the bridge into line. Input is
 * parsed and held to its limits before anything is stored. Failures come back as error texts,
 * except that some commands deliberately discard the result of a bridge start, because their own
 * work is already done.
 */
#include "remote_im/im_commands.hpp"

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/files.hpp"
#include "remote_im/scan.hpp"
#include "remote_im/validate.hpp"

namespace vorrel::remote_im::im_commands {
namespace {

// The parsed form of the save body. The secrets stay apart from the instance because they go to a
// different file and are never part of the answer.
struct SaveRequest {
  ChannelInstanceDto instance;
  std::map<std::string, std::string> secrets;
  bool connect_after_save = false;
};

// Checks shape and types only; sizes and the instance id are checked later by the save command.
// The first problem found ends the parse.
std::expected<SaveRequest, std::string> read_save_request(const Json& body) {
  if (!body.is_object())
    return std::unexpected("invalid type: expected struct SaveInstanceRequest");
  // read_instance takes the core JSON type, so the body is converted once and all keys are read
  // from that copy.
  const core::json::Json plain = core::json::Json(body);
  SaveRequest out;
  const auto instance = plain.find("instance");
  if (instance == plain.end()) return std::unexpected("missing field `instance`");
  auto dto = read_instance(*instance);
  if (!dto) return std::unexpected(dto.error());
  out.instance = std::move(*dto);
  const auto secrets = plain.find("secrets");
  if (secrets == plain.end()) return std::unexpected("missing field `secrets`");
  if (!secrets->is_object()) return std::unexpected("`secrets` must be an object of strings");
  for (const auto& [key, value] : secrets->items()) {
    // The error names the key and leaves out the value, so that no credential ends up in an error
    // text.
    if (!value.is_string())
      return std::unexpected(
          fmt::format("secret `{}` must be a string", core::limits::quoted(key)));
    out.secrets[key] = value.get<std::string>();
  }
  const auto connect = plain.find("connectAfterSave");
  if (connect == plain.end() || !connect->is_boolean())
    return std::unexpected("missing field `connectAfterSave`");
  out.connect_after_save = connect->get<bool>();
  return out;
}

// A channel's credentials: a few tokens, each far shorter than this.
constexpr std::size_t kMaxSecrets = 64;
// 64 * 1024 is 65536 bytes for one value.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// Every field the instance and its credentials store, held to its limit before anything is read
// or written.
std::expected<void, std::string> check_limits(const SaveRequest& request) {
  using namespace core::limits;
  // The id is not in this list because check_instance_id, which the save command runs first,
  // already bounds it.
  const auto& i = request.instance;
  const std::pair<std::string_view, const std::string*> names[] = {{"channel", &i.channel},
                                                                   {"name", &i.name},
                                                                   {"presenter", &i.presenter},
                                                                   {"status", &i.status}};
  for (const auto& [key, text] : names)
    if (auto ok = check_text(key, *text, kMaxNameBytes); !ok) return ok;
  if (auto ok = check_text("lastError", i.last_error, kMaxNameBytes); !ok) return ok;
  const std::pair<std::string_view, const core::json::Json*> values[] = {
      {"options", &i.options}, {"acl", &i.acl}, {"projectScope", &i.project_scope}};
  for (const auto& [key, value] : values)
    if (auto ok = core::json::check_value(key, *value); !ok) return ok;
  // The limit itself is allowed: 64 secrets pass, 65 are refused.
  if (request.secrets.size() > kMaxSecrets)
    return std::unexpected(too_many("secrets", request.secrets.size(), kMaxSecrets));
  for (const auto& [key, value] : request.secrets) {
    if (auto ok = check_text("secrets", key, kMaxNameBytes); !ok) return ok;
    if (auto ok = check_text("secrets", value, kMaxSecretBytes); !ok) return ok;
  }
  return {};
}

// The caller must hold the state lock, since the status is built from the shared bridge state.
BridgeStatus status_of(RemoteImState& state) {
  return bridge::build_status(state.inner());
}

}  // namespace

// Reads the file anew on each call and needs no state lock. A missing or damaged file gives an
// empty list, not an error.
Answer<std::vector<Instance>> list_instances_command(NoArgs) {
  std::vector<Instance> out;
  for (const auto& instance : load_channels_file()) out.push_back(instance.record());
  return out;
}

// Stores the credentials first and the instance second, because the stored status depends on what
// the merge left. An error at either step returns before the bridge is touched.
Answer<Instance> save_instance_command(SaveArgs args) {
  auto request = read_save_request(args.body);
  if (!request)
    return std::unexpected(fmt::format(
        "invalid args `body` for command `remote_im_save_instance`: {}", request.error()));
  auto copy = request->instance;
  if (auto id_ok = check_instance_id(copy.id); !id_ok) return std::unexpected(id_ok.error());
  if (auto ok = check_limits(*request); !ok) return std::unexpected(ok.error());
  // Filled inside the update callback and read after it, so that `has_credentials` reflects the
  // stored secrets together with the new ones.
  SecretMap merged;
  auto saved = update_secrets([&](ChannelSecrets& all) {
    if (auto found = all.find(copy.id); found != all.end()) merged = found->second;
    for (const auto& [key, value] : request->secrets) {
      // A blank value leaves the stored one alone, so a form can be saved without sending its
      // secrets again. With a=1 and b=2 stored, sending a=" " and b=" 3 " leaves a=1 and b=3.
      const auto trimmed = core::text::trim_unicode(value);
      if (!trimmed.empty()) merged[key] = std::string(trimmed);
    }
    // An instance without credentials gets no entry at all, rather than an empty one.
    if (merged.empty())
      all.erase(copy.id);
    else
      all[copy.id] = merged;
  });
  if (!saved) return std::unexpected(saved.error());
  copy.has_credentials = !merged.empty() || request->instance.has_credentials;
  // The status and error sent by the page are overwritten: a saved instance starts afresh, with no
  // connection outcome from its earlier settings.
  copy.status = copy.has_credentials ? "configured" : "unconfigured";
  copy.last_error.reset();
  auto stored = update_channels([&](std::vector<ChannelInstanceDto>& list) {
    for (auto& item : list) {
      if (item.id == copy.id) {
        // Replacing in place keeps the instance's position in the list; a new id goes to the end.
        item = copy;
        return;
      }
    }
    list.push_back(copy);
  });
  if (!stored) return std::unexpected(stored.error());
  // A disabled instance, or one without credentials, is saved but starts nothing. The start result
  // is dropped because the save itself has succeeded.
  if (request->connect_after_save && copy.ready()) {
    auto held = args.state->lock();
    (void)bridge::enable_and_start(args.state->inner());
  }
  return copy.record();
}

// Deleting an unknown id is no error: both changes then simply remove nothing.
Answer<std::nullptr_t> delete_instance_command(DeleteArgs args) {
  auto listed = update_channels([&](std::vector<ChannelInstanceDto>& list) {
    std::erase_if(list, [&](const auto& i) { return i.id == args.instance_id; });
  });
  if (!listed) return std::unexpected(listed.error());
  auto secrets = update_secrets([&](ChannelSecrets& all) { all.erase(args.instance_id); });
  if (!secrets) return std::unexpected(secrets.error());
  auto held = args.state->lock();
  auto& inner = args.state->inner();
  // A bridge that is neither enabled nor running is left alone. Otherwise it is started again for
  // the instances that remain, or stopped and turned off when none of them is enabled. The
  // question must come after the list was saved, so that the deleted instance no longer counts.
  if (inner.enabled || inner.running) {
    if (any_instance_enabled())
      (void)bridge::start_bridge(inner);
    else
      bridge::stop_bridge(inner, true);
  }
  return nullptr;
}

Answer<core::records::ImConnectionTest> test_connection_command(TestArgs args) {
  return validate::test_connection(args.channel, args.instance_id);
}

// The answer is built while `held` is still alive, as in the other bridge commands.
Answer<BridgeStatus> bridge_status_command(StateArgs args) {
  auto held = args.state->lock();
  return status_of(*args.state);
}

Answer<BridgeStatus> bridge_start_command(StateArgs args) {
  auto held = args.state->lock();
  if (auto started = bridge::start_bridge(args.state->inner()); !started)
    return std::unexpected(started.error());
  return status_of(*args.state);
}

Answer<BridgeStatus> bridge_stop_command(StateArgs args) {
  auto held = args.state->lock();
  bridge::stop_bridge(args.state->inner(), true);
  return status_of(*args.state);
}

// Absent settings keep their current value. The length check comes before the lock and before any
// assignment, so a refused request changes nothing.
Answer<BridgeStatus> bridge_set_config_command(SetConfigArgs args) {
  if (auto ok = core::limits::check_text("lifecycle", args.lifecycle, core::limits::kMaxNameBytes);
      !ok)
    return std::unexpected(ok.error());
  auto held = args.state->lock();
  auto& inner = args.state->inner();
  if (args.enabled) inner.enabled = *args.enabled;
  if (args.lifecycle) inner.lifecycle = *args.lifecycle;
  if (args.allow_remote_yolo) inner.allow_remote_yolo = *args.allow_remote_yolo;
  // Saved before the start or stop below, so the chosen settings reach the file even if the bridge
  // then fails to start.
  bridge::save_bridge_config(inner);
  // An absent `enabled` equals neither true nor false, so a change of the other settings alone
  // neither starts nor stops the bridge.
  if (args.enabled == true) (void)bridge::start_bridge(inner);
  if (args.enabled == false) bridge::stop_bridge(inner, true);
  return status_of(*args.state);
}

// Differs from the start command in calling enable_and_start, so it also serves a bridge that was
// turned off.
Answer<BridgeStatus> bridge_reload_command(ReloadArgs args) {
  auto held = args.state->lock();
  if (auto started = bridge::enable_and_start(args.state->inner()); !started)
    return std::unexpected(started.error());
  return status_of(*args.state);
}

Answer<core::records::ImDoctor> doctor_command(NoArgs) {
  return bridge::doctor_report();
}

// Absent options are passed on as an empty map, so the scan code has one case to handle.
Answer<core::records::ImScanBegin> scan_begin_command(ScanBeginArgs args) {
  return scan::begin(args.channel, args.options.value_or(std::map<std::string, std::string>{}));
}

Answer<core::records::ImScanPoll> scan_poll_command(ScanPollArgs args) {
  return scan::poll(args.channel, args.device_code);
}

// The `true` turns the bridge off as well as stopping it, as a stop from the page does.
void stop_for_update(RemoteImState& state) {
  auto held = state.lock();
  bridge::stop_bridge(state.inner(), true);
}

// The `false` leaves the settings as they are; passing `true` here would leave the bridge off at
// the next launch.
void stop_at_exit(RemoteImState& state) {
  auto held = state.lock();
  bridge::stop_bridge(state.inner(), false);
}

}  // namespace vorrel::remote_im::im_commands
