#pragma once
// An event of the catalogue and its record, for the planted faults of the emitter's doors.
#include "core/emitter.hpp"

namespace planted {
struct Said {
  static constexpr std::string_view kRecordName = "Said";
  std::string text;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("text", &Said::text)};
  }
};
inline constexpr vorrel::core::events::Kind<Said> kSaid{"test://said", "a test event"};
}  // namespace planted
