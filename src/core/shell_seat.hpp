#pragma once
// What the application handle keeps of the shell, so that the runtime needs nothing of the
// platform: the platform's shell is one, and `platform::shell_of` gives it back whole.
namespace vorrel::core {

class ShellSeat {
 public:
  virtual ~ShellSeat() = default;
};

}  // namespace vorrel::core
