/*
 * Catalogs the two chat state events, for the live slot and for background chats, on first use.
 */
#include "core/results/session_state.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup session_state_group() {
  static const Tables tables = [] {
    Tables t;
    t.event(kSessionRuntime);
    t.event(kSessionState);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
