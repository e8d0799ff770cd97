#pragma once
// The connect road's events are declared with their records in core/results/session.hpp and
// core/results/session_state.hpp.
#include "core/results/session.hpp"
#include "core/results/session_state.hpp"
