#pragma once
// Terminal output arrives in reads that may cut a character in two; these find how much of a
// byte buffer is whole UTF-8 and convert the rest with U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorrel::pty_host {

// Length of the well-formed sequence at `i`, 0 when the bytes there are not one (a cut
// sequence at the end of the text counts as not well-formed).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// Bytes of the longest prefix that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view s);
// Every ill-formed sequence replaced by U+FFFD (one per maximal bad subpart).
std::string lossy_utf8(std::string_view s);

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
