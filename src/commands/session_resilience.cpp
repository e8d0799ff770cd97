// Keeping agent processes in step with the host: recycling them all, probing the agent CLI's
// streaming output, and stopping everything the application runs beside its window before it
// relaunches into an update.
#include <atomic>
#include <memory>
#include <tuple>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "mirror/host.hpp"
#include "remote_im/im_commands.hpp"
#include "remote_im/state.hpp"
#include "session_manager/control/resilience_commands.hpp"
#include "voice/voice_host.hpp"
#include "voice/voice_host_more.hpp"

namespace vorrel::updater {

inline constexpr std::string_view kLogTarget = "vorrel_app::updater";

// Set once the preparation ran; nothing clears it while the process lives.
namespace {
std::atomic<bool> prepare_done{false};
}  // namespace

struct PrepareForAppUpdateArgs {
  std::shared_ptr<SessionManager> mgr;
  std::shared_ptr<MirrorHost> mirror;
  std::shared_ptr<VoiceHost> voice;
  std::shared_ptr<RemoteImState> remote_im;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &PrepareForAppUpdateArgs::mgr),
                      commands::state("mirror", &PrepareForAppUpdateArgs::mirror),
                      commands::state("voice", &PrepareForAppUpdateArgs::voice),
                      commands::state("remoteIm", &PrepareForAppUpdateArgs::remote_im)};
  }
};

// Voice, the chat-platform bridge (stopped and turned off), every agent process and the mirror,
// in that order, once per process.
boost::asio::awaitable<commands::Answer<std::nullptr_t>> prepare_for_app_update_command(
    App& app, PrepareForAppUpdateArgs args) {
  if (prepare_done.exchange(true)) {
    logging::info(kLogTarget, "prepare_for_app_update already completed");
    co_return nullptr;
  }
  logging::info(kLogTarget, "stopping managed processes before app relaunch");
  co_await voice_host_more::stop_voice(app, args.voice, args.mgr);
  if (args.remote_im) remote_im::im_commands::stop_for_update(*args.remote_im);
  auto recycle = args.mgr->recycle_all_agents(app, "app_update");
  co_await std::move(recycle);
  args.mirror->stop();
  logging::info(kLogTarget, "managed processes stopped; safe to relaunch");
  co_return nullptr;
}

}  // namespace vorrel::updater

namespace vorrel::commands {

void register_session_resilience_commands(CommandTable& t) {
  t.add_async("agents_recycle_all", &session_manager::agents_recycle_all_command);
  t.add_async("streaming_messages_json_probe",
              &session_manager::streaming_messages_json_probe_command);
  t.add_async("prepare_for_app_update", &updater::prepare_for_app_update_command);
}

}  // namespace vorrel::commands
