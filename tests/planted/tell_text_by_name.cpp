// An event told by its text alone (a streamed delta) is told under its kind, never under a name
// spelled at the site.
// expect: cannot convert
#include "said.hpp"

using planted::kSaid;

void send(vorrel::core::Emitter& emitter) {
  const auto payload = [] { return nlohmann::json{{"text", "hi"}}; };
#ifdef PLANTED
  emitter.tell_text(std::string_view("test://said"), R"({"text":"hi"})", false, payload);
#else
  emitter.tell_text(kSaid, R"({"text":"hi"})", false, payload);
#endif
}
