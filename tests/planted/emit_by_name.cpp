// An event is sent only as an event of the catalogue with its record: a name and a payload of
// any shape cannot be handed to the emitter.
// expect: is private within this context
#include "core/emitter.hpp"

namespace {
struct Said {
  static constexpr std::string_view kRecordName = "Said";
  std::string text;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("text", &Said::text)};
  }
};
constexpr vorrel::core::events::Kind<Said> kSaid{"test://said", "a test event"};
}  // namespace

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.emit(std::string(kSaid.name), nlohmann::json{{"txet", 1}});
#else
  emitter.emit(kSaid, Said{.text = "hi"});
#endif
}
