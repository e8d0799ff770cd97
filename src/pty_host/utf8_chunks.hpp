#pragma once
// Terminal output arrives in reads that may cut a character in two: a cut character at the end
// of a read waits for the next one; what can never become whole is converted with U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorrel::pty_host {

// What the reader keeps between reads: bytes that are not yet a whole character.
class Utf8Pending {
 public:
  // Appends a read; returns the text to send now (maybe empty).
  std::string push(std::string_view bytes);
  // The bytes still held, converted with replacement.
  std::string drain();

 private:
  std::string pending_;
};

}  // namespace vorrel::pty_host
