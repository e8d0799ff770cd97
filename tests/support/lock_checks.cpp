// Every suite runs with the emitter's lock check on: an event told while a session lock is held
// aborts the test binary with the event's name.
#include "core/emitter.hpp"

namespace {
const bool kLockChecks = (vorrel::core::set_emit_lock_check(true), true);
}  // namespace
