// An event told by its text alone carries the text its kind's record writes, never a text
// written at the site: a key misspelt there would reach the page unseen.
// expect: no matching function
#include "said.hpp"

using planted::kSaid;

void send(vorrel::core::Emitter& emitter) {
#ifdef PLANTED
  emitter.tell_text(vorrel::core::EventText(kSaid, std::string(R"({"txet":"hi"})")), false);
#else
  emitter.tell_text(vorrel::core::EventText(kSaid, {.text = "hi"}), false);
#endif
}
