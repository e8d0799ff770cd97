#pragma once
// Splits a byte stream into lines at LF. The unfinished line is kept between chunks; a line
// over the limit is dropped as it arrives instead of being buffered whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::core {

class LineSplitter {
 public:
  struct Item {
    std::string_view line;    // without its LF; valid until the next call
    std::size_t dropped = 0;  // > 0: a line of this many bytes was over the limit (`line` empty)
    bool joined = false;  // begun in an earlier chunk: `line` is the splitter's, not the chunk's
  };

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}
  // Hands over the next chunk; it must stay valid until `next` has drained it.
  void feed(std::string_view chunk) { chunk_ = chunk; }
  // The next complete (or dropped) line of the chunk; nothing once the chunk is drained.
  std::optional<Item> next();
  // At end of stream: the last line when it had no LF (never an over-long one).
  std::optional<std::string_view> finish();

 private:
  void release_taken();

  std::size_t max_line_;
  std::string_view chunk_;
  std::string partial_;
  bool partial_taken_ = false;
  bool discarding_ = false;
  std::size_t discarded_ = 0;
};

}  // namespace vorrel::core
