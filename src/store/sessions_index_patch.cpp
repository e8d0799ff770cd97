/*
 * Applies a patch to one row: `patch_session_meta` passes `apply_to` to the row update, which runs
 * it under the index's lock.
 */
#include "store/sessions_index_patch.hpp"

#include "core/clock.hpp"

namespace vorrel::store {

void SessionMetaPatch::apply_to(SessionMeta& row) const {
  std::apply(
      [&](const auto&... f) {
        ((this->*f.patch ? (void)(row.*f.row = *(this->*f.patch)) : void()), ...);
      },
      kPatchedFields);
  // The time is read when the patch is applied, not when it was built.
  if (touch_updated_at) row.updated_at = core::clock().now();
}

// Equality compares every member, so a patch that also clears a field is not a mere touch.
bool SessionMetaPatch::only_touches() const {
  SessionMetaPatch touch;
  touch.touch_updated_at = true;
  return *this == touch;
}

std::expected<bool, std::string> patch_session_meta(std::string_view session_id,
                                                    const SessionMetaPatch& patch) {
  return detail::change_row(session_id, [&](SessionMeta& row) { patch.apply_to(row); });
}

}  // namespace vorrel::store
