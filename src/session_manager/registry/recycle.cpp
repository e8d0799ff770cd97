/*
 * Ends a recycled session's turn through a hook on the manager: under the owner's lock it settles
 * the stream, scratch and gates, and after it the plan chrome and the collected events.
 */
#include "session_manager/registry/recycle.hpp"

#include "core/app.hpp"
#include "session_manager/control/plan_bar.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::recycle {

void close_turn_for_recycle(SendRoad& road, App& app, SessionRecord& record, bool open_turn,
                            std::string_view canonical_reason) {
  AfterLock after;
  const bool had_gates = road.owners().with(record.session_id, [&](SessionOwner& o) {
    TurnScratch& s = o.turn;
    // Must come before the reset, which would discard text still waiting to be told; the cancel or
    // commit needs the scratch for the same reason.
    stream::flush_stream_delta(record, s, app, after);
    if (open_turn)
      stream::record_turn_cancelled(record, s, app, canonical_reason, after);
    else
      events::commit_pending_assistant(record, s);
    s.reset();
    return events::take_open_gates(record, o.gates).has_value();
  });
  if (had_gates) control::settle_plan_chrome(record.session_id);
  after.run();
}

void install(const std::shared_ptr<SendRoad>& road) {
  // The hook holds the road weakly, so it does not keep it alive; once the road is gone, the hook
  // does nothing.
  std::weak_ptr<SendRoad> weak = road;
  road->manager().set_recycle_turn_hook(
      [weak](App& app, SessionRecord& record, bool open_turn, std::string_view reason) {
        if (auto strong = weak.lock())
          close_turn_for_recycle(*strong, app, record, open_turn, reason);
      });
}

}  // namespace vorrel::session_manager::recycle
