#include "platform/pasteboard.hpp"

#include <mutex>

namespace vorrel::platform::pasteboard {

namespace {
struct StandIn {
  std::mutex mutex;
  Contents contents;
};
StandIn& stand_in() {
  static StandIn s;
  return s;
}
}  // namespace

void set_contents(Contents contents) {
  std::lock_guard lock(stand_in().mutex);
  stand_in().contents = std::move(contents);
}

Contents stand_in_contents() {
  std::lock_guard lock(stand_in().mutex);
  return stand_in().contents;
}

Contents read(Shell*) {
  return stand_in_contents();
}

bool write_image_png(Shell*, std::string png) {
  std::lock_guard lock(stand_in().mutex);
  stand_in().contents = Contents{std::move(png), std::nullopt, {}};
  return true;
}

}  // namespace vorrel::platform::pasteboard
