/*
 * Fills a table of six connection events on the first call and returns a group made from that one
 * table every time.
 */
#include "core/results/connections.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup connections_group() {
  static const Tables tables = [] {
    Tables t;
    t.event(kAccountChanged)
        .event(kSendQueued)
        .event(kSendQueueTaken)
        .event(kMirrorAccess)
        .event(kMirrorHello)
        .event(kSessionsChanged);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
