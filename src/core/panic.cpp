/*
 * Turns a failure into an exception carrying its source location and the stack text, captured
 * before the throw unwinds that stack.
 */
#include "core/panic.hpp"

#include <execinfo.h>

#include <cstdlib>

namespace vorrel::core {

Panic::Panic(std::string message, std::source_location where, std::string backtrace)
    : std::runtime_error(std::move(message)), where_(where), backtrace_(std::move(backtrace)) {}

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where, capture_backtrace());
}

std::string capture_backtrace() {
  void* frames[128];
  // Deeper stacks are cut at 128 frames.
  int n = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += std::to_string(i);
    out += ": ";
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  // The strings share one block with the array, so a single free releases everything.
  std::free(symbols);
  return out;
}

}  // namespace vorrel::core
