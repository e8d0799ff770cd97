/*
 * Registers a fixed set of event constants through one chain of event() calls, run on the first
 * call only; later calls return from the same static table.
 */
#include "core/results/diagnostics.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup diagnostics_group() {
  static const Tables tables = [] {
    Tables t;
    t.event(kAgentHomeConfigChanged)
        .event(kCloseRequested)
        .event(kCloseTabOrWindow)
        .event(kTrayNewChat)
        .event(kTrayOpenDoctor)
        .event(kSkinImportPending)
        .event(kDeepLinkNewUrl)
        .event(kWindowDrop)
        .event(kCliInstallProgress);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
