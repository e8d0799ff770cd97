// An event is sent only as an event of the catalogue with its record: a name and a payload of
// any shape cannot be handed to the emitter.
// expect: is private within this context
#include "said.hpp"

using planted::kSaid;
using planted::Said;

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(std::string(kSaid.name), nlohmann::json{{"txet", 1}});
#else
  emitter.emit(kSaid, Said{.text = "hi"});
#endif
}
