/*
 * Catalogs the events of a chat session: the first call of the one function here fills a table
 * with the listed event kinds, and that call and later ones return a group made from the same
 * table.
 */
#include "core/results/session.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup session_records_group() {
  // A kind without a line here stays out of this group. The static runs its lambda once, even when
  // two threads make the first call together.
  static const Tables tables = [] {
    Tables t;
    t.event(kSessionAgentSoftRespawn);
    t.event(kSessionAgentsRecycled);
    t.event(kSessionAskUserCleared);
    t.event(kSessionBackgroundPermission);
    t.event(kSessionForkTrimmed);
    t.event(kSessionGeneratedImage);
    t.event(kSessionIdleRecycled);
    t.event(kSessionIndexChanged);
    t.event(kSessionJournalReconciled);
    t.event(kSessionMcpHotUpdated);
    t.event(kSessionPlanDecision);
    t.event(kSessionProcessLimit);
    t.event(kSessionRetry);
    t.event(kSessionStderr);
    t.event(kSessionStream);
    t.event(kSessionStreamStall);
    t.event(kSessionStreamStallHardEnd);
    t.event(kSessionTitle);
    t.event(kSessionTool);
    t.event(kSessionToolHeartbeat);
    t.event(kSessionTurnEmptyRun);
    t.event(kSessionTurnError);
    t.event(kSessionTurnMarker);
    t.event(kSessionUsage);
    t.event(kSessionHook);
    t.event(kSessionGoal);
    t.event(kSessionContextCompact);
    t.event(kSessionAskUser);
    t.event(kSessionPermission);
    t.event(kSessionPermissionsInvalidated);
    t.event(kSessionPlan);
    t.event(kSessionInterjection);
    t.event(kSessionUserMessage);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
