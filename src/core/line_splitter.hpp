#pragma once
// Splits a byte stream into lines at LF. The unfinished line is kept between chunks; a line
// over the limit is dropped as it arrives instead of being buffered whole (only its first bytes
// are kept, so that what it was can still be told).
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
    // Of a dropped line: its first bytes (at most `kHeadBytes`); valid until the next call.
    std::string_view head;
  };
  static constexpr std::size_t kHeadBytes = 4096;

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}
  // Hands over the next chunk; it must stay valid until `next` has drained it.
  void feed(std::string_view chunk) { chunk_ = chunk; }
  // The next complete (or dropped) line of the chunk; nothing once the chunk is drained.
  std::optional<Item> next();
  // At end of stream: the last line when it had no LF (never an over-long one).
  std::optional<std::string_view> finish();

 private:
  void release_taken();
  void keep_head(std::string_view bytes);
  Item dropped(std::size_t bytes);

  std::size_t max_line_;
  std::string_view chunk_;
  std::string partial_;
  bool partial_taken_ = false;
  bool discarding_ = false;
  std::size_t discarded_ = 0;
  std::string head_;  // the first bytes of the line being dropped, or of the one just dropped
  bool head_told_ = false;
};

}  // namespace vorrel::core
