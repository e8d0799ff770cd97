// An event is sent only with the record it declares.
// expect: no matching function
#include "core/emitter.hpp"

namespace {
struct Said {
  static constexpr std::string_view kRecordName = "Said";
  std::string text;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("text", &Said::text)};
  }
};
struct Other {
  static constexpr std::string_view kRecordName = "Other";
  int count = 0;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("count", &Other::count)};
  }
};
constexpr vorrel::core::events::Kind<Said> kSaid{"test://said", "a test event"};
}  // namespace

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(kSaid, Other{.count = 1});
#else
  emitter.emit(kSaid, Said{.text = "hi"});
#endif
}
