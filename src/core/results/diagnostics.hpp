#pragma once
// The records and events of diagnostics, the agent CLI, the app itself, settings, secrets and the
// platform, as the page reads them (core/record.hpp).
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/event_kind.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

struct LedgerPruned {
  static constexpr std::string_view kRecordName = "LedgerPruned";
  bool ok = true;
  std::uint64_t dropped = 0;
  static constexpr auto fields() {
    return std::tuple{field("ok", &LedgerPruned::ok), field("dropped", &LedgerPruned::dropped)};
  }
};

}  // namespace vorrel::core::records
