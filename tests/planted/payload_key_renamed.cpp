// A site that fills a payload names its members: a member renamed in the record fails every
// site still using the old name.
// expect: no known conversion for argument 2
#include "core/emitter.hpp"

namespace {
struct Progress {
  static constexpr std::string_view kRecordName = "Progress";
  std::string session_id;
  double percent = 0;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("sessionId", &Progress::session_id),
                      vorrel::core::records::field("percent", &Progress::percent)};
  }
};
constexpr vorrel::core::events::Kind<Progress> kProgress{"test://progress", "a test event"};
}  // namespace

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(kProgress, {.sessionID = "s1", .percent = 50});
#else
  emitter.emit(kProgress, {.session_id = "s1", .percent = 50});
#endif
}
