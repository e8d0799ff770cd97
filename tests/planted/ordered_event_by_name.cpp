// An event whose members keep their order is made from its kind and record, never from a name
// and a payload of any shape.
// expect: is private within this context
#include "said.hpp"

using planted::kSaid;
using planted::Said;

void send(vorrel::core::Emitter& emitter) {
  using vorrel::core::Emitter;
#ifdef PLANTED
  emitter.publish(Emitter::ordered_event(std::string(kSaid.name),
                                         nlohmann::ordered_json{{"txet", 1}}, true, std::nullopt));
#else
  emitter.publish(Emitter::ordered_event(kSaid, Said{.text = "hi"}, true));
#endif
}
