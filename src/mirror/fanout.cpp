#include "mirror/fanout.hpp"

#include <array>

#include "core/logging.hpp"
#include "mirror/hub.hpp"

namespace vorrel::mirror {

namespace {
constexpr std::array<std::string_view, 13> kMirrored = {
    "session://state",        "session://runtime",      "session://user_message",
    "session://stream",       "session://interjection", "session://send_queue_take",
    "sessions://changed",     "session://ask_user",     "session://permission",
    "session://send_queue",   "session://tool",         "session://plan",
    "session://plan_decision"};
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

core::Emitter::Token subscribe_fanout(core::Emitter& emitter, std::shared_ptr<MirrorHub> hub) {
  return emitter.subscribe(
      [hub = std::move(hub)](const core::Event& event) {
        if (!event.mirror || !mirrored_event(event.name)) return;
        // No envelope is written for nobody (a stream event costs one otherwise).
        if (hub->subscribers() == 0) return;
        try {
          // The event's own text: its members keep the order they were written in.
          hub->send(event.text ? envelope_around(event.name, *event.text)
                               : envelope_text(event.name, event.payload));
        } catch (const std::exception& e) {
          logging::warn("vorrel_app_lib::mirror", "mirror fanout: serialize failed",
                        {logging::field("error", std::string(e.what())),
                         logging::field("event", event.name)});
        }
      },
      core::Emitter::Reads::Text);
}

}  // namespace vorrel::mirror
