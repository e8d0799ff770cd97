#pragma once
// A stored chat with a fresh stand-in agent whose events the road routes: the session harness's.
#include "support/session_harness.hpp"

namespace vorrel::session_manager::testing_support {

using vorrel::testing::open_routed_session;
using vorrel::testing::RoutedSession;

}  // namespace vorrel::session_manager::testing_support
