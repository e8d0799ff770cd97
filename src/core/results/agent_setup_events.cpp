/*
 * Registers three event kinds in a table built on the first call and reused by later ones.
 */
#include "core/results/agent_setup.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup agent_setup_group() {
  static const Tables tables = [] {
    Tables t;
    t.event(kAutomationError);
    t.event(kAutomationRan);
    t.event(kWorkflowRunProgress);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
