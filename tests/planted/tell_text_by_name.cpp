// An event told by its text alone (a streamed delta) is told under its kind, never under a name
// spelled at the site.
// expect: cannot convert
#include "said.hpp"

using planted::kSaid;

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.tell_text({std::string_view("test://said"), std::string(R"({"text":"hi"})")}, false);
#else
  emitter.tell_text(vorrel::core::EventText(kSaid, {.text = "hi"}), false);
#endif
}
