#pragma once
// The events that also reach the mirror's clients: the emitter marks them, the fan-out passes
// only the ten mirrored names on to the hub, each as one compact envelope
// {"name","payload","type":"event"} with its objects' members in sorted order.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/emitter.hpp"

namespace vorrel::mirror {

class MirrorHub;

bool mirrored_event(std::string_view name);
std::string envelope_text(std::string_view name, const nlohmann::json& payload);
std::string envelope_around(std::string_view name, std::string_view payload_text);
// Subscribes the hub to the emitter's mirrored events; the token unsubscribes.
core::Emitter::Token subscribe_fanout(core::Emitter& emitter, std::shared_ptr<MirrorHub> hub);

}  // namespace vorrel::mirror
