#pragma once
// The records of diagnostics, probes, exports and ledgers, skins and wallpapers, the pet, the
// agent CLI's sessions and installs, and the remaining session and composer reads, as the page
// reads them (core/record.hpp).
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/record.hpp"

namespace vorrel::core::records {

// diagnostics

struct LedgerPruned {
  static constexpr std::string_view kRecordName = "LedgerPruned";
  bool ok = true;
  std::uint64_t dropped = 0;
  static constexpr auto fields() {
    return std::tuple{field("ok", &LedgerPruned::ok), field("dropped", &LedgerPruned::dropped)};
  }
};

}  // namespace vorrel::core::records
