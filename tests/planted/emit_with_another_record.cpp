// An event is sent only with the record it declares.
// expect: no matching function
#include "said.hpp"

namespace {
struct Other {
  static constexpr std::string_view kRecordName = "Other";
  int count = 0;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("count", &Other::count)};
  }
};
}  // namespace

using planted::kSaid;
using planted::Said;

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(kSaid, Other{.count = 1});
#else
  emitter.emit(kSaid, Said{.text = "hi"});
#endif
}
