/*
 * Gathers the terminal and side-browser events into one catalogue group.
 */
#include "core/results/workspace.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup workspace_group() {
  // Filled once, on the first call, even when threads race.
  static const Tables tables = [] {
    Tables t;
    t.event(kTerminalData).event(kTerminalExit);
    t.event(kSideBrowserDownload).event(kSideBrowserPageLoad);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
