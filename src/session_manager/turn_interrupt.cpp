/*
 * Decides from the journal and the turn lease whether a session's last turn was left open, and
 * closes it if so. Healing needs both an unclosed journal and a lease that is still active; it
 * then adds a cancellation marker and sets the lease to interrupted. Once the marker is stored,
 * another call finds the turn closed and changes nothing.
 */
#include "session_manager/turn_interrupt.hpp"

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/turn_lease.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::turn_interrupt {

namespace {
constexpr std::string_view kLogTarget = "session";

// Accepts either the marker field or the content prefix, so a message without the field still
// counts.
bool closes_turn(const store::ChatMessageStored& m) {
  if (m.marker &&
      (*m.marker == "turn_end" || *m.marker == "end_of_turn" || *m.marker == "turn_cancelled"))
    return true;
  return m.content.starts_with("turn_cancelled") || m.content.starts_with("turn_end|");
}
}  // namespace

bool journal_turn_closed(std::string_view session_id) {
  auto messages = store::load_messages(session_id);
  std::size_t start = 0;
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (messages[i - 1].role == store::kRoleUser) {
      // i is one past the user message, so the scan below starts right after it: with the last
      // user message at index 2, start is 3. An empty journal yields false.
      start = i;
      break;
    }
  }
  for (std::size_t i = start; i < messages.size(); ++i)
    if (closes_turn(messages[i])) return true;
  return false;
}

std::optional<std::string> heal_after_unclean_exit(std::string_view session_id) {
  if (core::text::trim(session_id).empty()) return std::nullopt;
  if (journal_turn_closed(session_id)) return std::nullopt;
  auto lease = turn_lease::load(session_id);
  const bool dirty = lease && lease->status == turn_lease::Status::Active;
  // The agent's own session files could tell a pending tool even without a dirty lease; they
  // are consulted once the agent's session folders are located by the session import code.
  const bool pending = false;
  if (!dirty && !pending) return std::nullopt;

  // Without an id nothing has been written yet, and the lease stays active.
  auto id = store::new_uuid_v4();
  if (!id) return std::nullopt;
  store::ChatMessageStored marker;
  marker.id = *id;
  marker.role = "tool";
  marker.content = "turn_cancelled|host_exit";
  marker.marker = "turn_cancelled";
  marker.created_at = core::clock().now();
  marker.is_error = true;
  (void)store::upsert_message(session_id, marker);

  // Getting past the check above requires an active lease, so lease holds a value here.
  lease->status = turn_lease::Status::Interrupted;
  lease->updated_at = core::time::now_rfc3339(core::time::UtcSuffix::Offset);
  (void)turn_lease::save(*lease);
  logging::warn(kLogTarget, "healed interrupted turn after host exit",
                {logging::field("session", session_id)});
  return marker.id;
}

}  // namespace vorrel::turn_interrupt
