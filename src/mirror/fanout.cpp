#include "mirror/fanout.hpp"

#include <array>

#include "core/logging.hpp"
#include "core/results/connections.hpp"
#include "core/results/session.hpp"
#include "core/results/session_state.hpp"
#include "mirror/hub.hpp"

namespace vorrel::mirror {

namespace {
// The events a mirror client follows (those not yet declared with a record by their names).
constexpr std::array<std::string_view, 13> kMirrored = {
    core::events::kSessionState.name,        core::events::kSessionRuntime.name,
    core::events::kSessionUserMessage.name,  core::events::kSessionStream.name,
    core::events::kSessionInterjection.name, core::events::kSendQueueTaken.name,
    core::events::kSessionsChanged.name,     core::events::kSessionAskUser.name,
    core::events::kSessionPermission.name,   core::events::kSendQueued.name,
    core::events::kSessionTool.name,         core::events::kSessionPlan.name,
    core::events::kSessionPlanDecision.name};
}  // namespace

bool mirrored_event(std::string_view name) {
  for (auto n : kMirrored)
    if (n == name) return true;
  return false;
}

std::string envelope_text(std::string_view name, const nlohmann::json& payload) {
  // nlohmann::json keeps object members sorted, so name < payload < type.
  nlohmann::json envelope = {{"name", name}, {"payload", payload}, {"type", "event"}};
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string envelope_around(std::string_view name, std::string_view payload_text) {
  // The same envelope as above, around a payload already written.
  const std::string quoted =
      nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(R"({"name":)") + quoted + R"(,"payload":)" + std::string(payload_text) +
         R"(,"type":"event"})";
}

namespace {

// The envelope `write` makes of a mirrored event, to the hub's clients; nothing is written for
// nobody (a stream event costs one otherwise).
template <class Write>
void fan_out(MirrorHub& hub, std::string_view name, bool mirror, Write write) {
  if (!mirror || !mirrored_event(name) || hub.subscribers() == 0) return;
  try {
    hub.send(write());
  } catch (const std::exception& e) {
    logging::warn("vorrel_app_lib::mirror", "mirror fanout: serialize failed",
                  {logging::field("error", std::string(e.what())),
                   logging::field("event", std::string(name))});
  }
}

}  // namespace

core::Emitter::Token subscribe_fanout(core::Emitter& emitter, std::shared_ptr<MirrorHub> hub) {
  auto told = [hub](std::string_view name, std::string_view text, bool mirror) {
    fan_out(*hub, name, mirror, [&] { return envelope_around(name, text); });
  };
  return emitter.subscribe(
      [hub = std::move(hub)](const core::Event& event) {
        // The event's own text: its members keep the order they were written in.
        fan_out(*hub, event.name, event.mirror, [&] {
          return event.text ? envelope_around(event.name, *event.text)
                            : envelope_text(event.name, event.payload);
        });
      },
      std::move(told));
}

}  // namespace vorrel::mirror
