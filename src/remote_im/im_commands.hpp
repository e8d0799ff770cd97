/*
 * Declares what each page command takes and answers. An argument struct lists its members in a
 * constexpr fields() tuple, which ties the key used by the page to a member pointer; values sent
 * by the page are marked with commands::arg and the shared bridge state with commands::state. A
 * command receives its filled struct by value and returns an Answer, which holds either the result
 * or an error text. A new argument therefore needs both a member and an entry in the tuple.
 */
#pragma once
// The page's chat-platform commands: instances, the bridge, connection tests, the doctor and set-up
// by scanning a code.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/connections.hpp"
#include "remote_im/state.hpp"

namespace vorrel::remote_im::im_commands {

using commands::Answer;
using commands::Json;
using Instance = core::records::ImChannelInstance;
using BridgeStatus = core::records::ImBridgeStatus;

// For commands that need nothing from the page, just the shared bridge state.
struct StateArgs {
  std::shared_ptr<RemoteImState> state;
  static constexpr auto fields() { return std::tuple{commands::state("state", &StateArgs::state)}; }
};

// The empty tuple still has to be there, so that commands without arguments have the same form as
// the others.
struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};

// The body stays raw JSON so that the save command can parse it itself and word its own errors for
// each key.
struct SaveArgs {
  Json body;
  std::shared_ptr<RemoteImState> state;
  static constexpr auto fields() {
    return std::tuple{commands::arg("body", &SaveArgs::body),
                      commands::state("state", &SaveArgs::state)};
  }
};

// The key is camel case for the page while the member is snake case; the two are joined only by
// the entry in fields(), so renaming the member leaves the page's key unchanged.
struct DeleteArgs {
  std::string instance_id;
  std::shared_ptr<RemoteImState> state;
  static constexpr auto fields() {
    return std::tuple{commands::arg("instanceId", &DeleteArgs::instance_id),
                      commands::state("state", &DeleteArgs::state)};
  }
};

// Carries no state: a connection test works from the channel and the instance id and does not take
// the bridge lock.
struct TestArgs {
  std::string channel;
  std::string instance_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("channel", &TestArgs::channel),
                      commands::arg("instanceId", &TestArgs::instance_id)};
  }
};

// Each setting is optional so that the page can change one without resending the others. For
// `enabled`, absent differs from false: false stops the bridge, absent leaves it as it is.
struct SetConfigArgs {
  std::optional<bool> enabled;
  std::optional<std::string> lifecycle;
  std::optional<bool> allow_remote_yolo;
  std::shared_ptr<RemoteImState> state;
  static constexpr auto fields() {
    return std::tuple{commands::arg("enabled", &SetConfigArgs::enabled),
                      commands::arg("lifecycle", &SetConfigArgs::lifecycle),
                      commands::arg("allowRemoteYolo", &SetConfigArgs::allow_remote_yolo),
                      commands::state("state", &SetConfigArgs::state)};
  }
};

struct ReloadArgs {
  std::string instance_id;
  std::string channel;
  std::shared_ptr<RemoteImState> state;
  static constexpr auto fields() {
    return std::tuple{commands::arg("instanceId", &ReloadArgs::instance_id),
                      commands::arg("channel", &ReloadArgs::channel),
                      commands::state("state", &ReloadArgs::state)};
  }
};

// `options` may be left out, which counts the same as an empty map.
struct ScanBeginArgs {
  std::string channel;
  std::optional<std::map<std::string, std::string>> options;
  static constexpr auto fields() {
    return std::tuple{commands::arg("channel", &ScanBeginArgs::channel),
                      commands::arg("options", &ScanBeginArgs::options)};
  }
};

struct ScanPollArgs {
  std::string channel;
  std::string device_code;
  static constexpr auto fields() {
    return std::tuple{commands::arg("channel", &ScanPollArgs::channel),
                      commands::arg("deviceCode", &ScanPollArgs::device_code)};
  }
};

Answer<std::vector<Instance>> list_instances_command(NoArgs args);
// Answers with the instance as stored, whose status and credential flag may differ from what was
// sent.
Answer<Instance> save_instance_command(SaveArgs args);
Answer<std::nullptr_t> delete_instance_command(DeleteArgs args);
Answer<core::records::ImConnectionTest> test_connection_command(TestArgs args);
Answer<BridgeStatus> bridge_status_command(StateArgs args);
Answer<BridgeStatus> bridge_start_command(StateArgs args);
Answer<BridgeStatus> bridge_stop_command(StateArgs args);
// Answers with the status after the change, even when the start it asked for failed.
Answer<BridgeStatus> bridge_set_config_command(SetConfigArgs args);
Answer<BridgeStatus> bridge_reload_command(ReloadArgs args);
Answer<core::records::ImDoctor> doctor_command(NoArgs args);
Answer<core::records::ImScanBegin> scan_begin_command(ScanBeginArgs args);
Answer<core::records::ImScanPoll> scan_poll_command(ScanPollArgs args);

// The update preparation's step: the bridge stopped and turned off.
void stop_for_update(RemoteImState& state);
// At quit: the bridge stopped, its settings kept for the next launch.
void stop_at_exit(RemoteImState& state);

}  // namespace vorrel::remote_im::im_commands
