// An event made ahead and told later is made from its kind and record: an event built by hand,
// a name and a payload of any shape, cannot be published.
// expect: is private within this context
#include "said.hpp"

using planted::kSaid;
using planted::Said;

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.publish(vorrel::core::Event{std::string(kSaid.name), nlohmann::json{{"txet", 1}}});
#else
  emitter.publish(vorrel::core::Emitter::made_event(kSaid, Said{.text = "hi"}, false));
#endif
}
