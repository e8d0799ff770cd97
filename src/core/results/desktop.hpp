#pragma once
// The records and events of this area as the page reads them (core/record.hpp).
#include <string_view>
#include <tuple>

#include "core/event_kind.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {}  // namespace vorrel::core::records
