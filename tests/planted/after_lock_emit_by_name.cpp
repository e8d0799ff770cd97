// An event a turn's step tells once the lock is released is an event of the catalogue with its
// record: the step cannot hand on a name and a payload of any shape.
// expect: no matching function
#include "core/results/session.hpp"
#include "session_manager/registry/scratch.hpp"

void send(vorrel::App& app, vorrel::session_manager::AfterLock& after) {
  namespace events = vorrel::core::events;
#ifdef PLANTED
  after.emit(app, std::string(events::kSessionTurnMarker.name), nlohmann::json{{"txet", 1}});
#else
  after.emit(app, events::kSessionTurnMarker, {});
#endif
}
