/*
 * Closes a session's turn in two steps: under the owner's lock it moves the streamed text and the
 * turn's end into the record and journal model, then hands back a closure with the remaining work.
 */
#include "session_manager/turn/recycle.hpp"

#include "core/app.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::recycle {

std::function<void()> close_turn_for_recycle(App& app, SessionRecord& record, SessionOwner& owner,
                                             bool open_turn, std::string_view canonical_reason) {
  AfterLock after;
  TurnScratch& s = owner.turn;
  stream::flush_stream_delta(record, s, app, after);
  if (open_turn)
    stream::record_turn_cancelled(record, s, app, canonical_reason, after);
  else
    events::commit_pending_assistant(record, s);
  // The reset must follow the flush and the commit above, which still read the streamed text from
  // this scratch.
  s.reset();
  const bool had_gates = events::take_open_gates(record, owner.gates).has_value();
  // The closure owns its data, so it doesn't touch the record.
  return [after = std::move(after), had_gates, session_id = record.session_id] {
    if (had_gates) control::settle_plan_chrome(session_id);
    after.run();
  };
}

void install(const std::shared_ptr<SendRoad>& road) {
  road->manager().set_recycle_turn_hook(&close_turn_for_recycle);
}

}  // namespace vorrel::session_manager::recycle
