// An event declared without a payload is sent without one.
// expect: no matching function
#include "core/emitter.hpp"

namespace {
constexpr vorrel::core::events::Signal kClosed{"test://closed", "a test event"};
}  // namespace

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(kClosed, vorrel::core::records::Unknown{{"why", "x"}});
#else
  emitter.emit(kClosed);
#endif
}
