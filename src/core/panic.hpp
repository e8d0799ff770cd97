#pragma once
// An unrecoverable failure of a thread. `panic` throws `Panic`, which carries where it was raised
// and the stack at that moment; the panic hook of the logging module writes both.
#include <source_location>
#include <stdexcept>
#include <string>

namespace vorrel::core {

class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where, std::string backtrace);
  const std::source_location& where() const { return where_; }
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::source_location where_;
  std::string backtrace_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// The calling thread's stack as text, one frame a line.
std::string capture_backtrace();

}  // namespace vorrel::core
