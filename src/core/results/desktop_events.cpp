/*
 * Puts the editor, notification, pet, tray and voice events into one table and returns it as a
 * catalog group. The table is built on the first call and reused afterwards.
 */
#include "core/results/desktop.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup desktop_group() {
  static const Tables tables = [] {
    Tables t;
    t.event(kEditorsUpdated);
    t.event(kNotifyClicked);
    t.event(kPetCursor);
    t.event(kPetFocus);
    t.event(kPetPrefs);
    t.event(kPetTasks);
    t.event(kTrayOpenSession);
    t.event(kTrayOpenSettings);
    t.event(kVoiceAudio);
    t.event(kVoiceError);
    t.event(kVoiceState);
    t.event(kVoiceTool);
    t.event(kVoiceToolResult);
    t.event(kVoiceTranscript);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
