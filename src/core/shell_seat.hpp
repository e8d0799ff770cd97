#pragma once
// What the application handle keeps of the shell, so that the runtime needs nothing of the
// platform: the platform's shell is one, and `platform::shell_of` gives it back whole.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorrel::core {

class RawEvent;

class ShellSeat {
 public:
  virtual ~ShellSeat() = default;

 protected:
  // An event the page emits through the shell's own plug-in, handed on by its name as it came
  // (core/emitter.hpp): the shell is the one place besides the catalogue's events that makes one.
  static RawEvent page_event(std::string name, nlohmann::json payload);
};

}  // namespace vorrel::core
