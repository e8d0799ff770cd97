#pragma once
// Where a journal's rows lie in its files, and reading them back from there. An open journal
// (journal_book.hpp) lets go of the rows it no longer needs at hand and reads them again from the
// bytes the files hold when they are asked for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "store/journal.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {

// Bytes of a file: where they start and how many.
struct ByteSpan {
  std::uint64_t at = 0, size = 0;
  bool operator==(const ByteSpan&) const = default;
};

struct SpannedMessage {
  ByteSpan span;
  ChatMessageStored message;
};

// The rows of a journal file's text with the bytes of each, as the whole load reads them; nothing
// when the text is anything else than a list of rows the load accepts (the whole load then
// decides, and sets a damaged file aside). A blank text is the empty list.
std::optional<std::vector<SpannedMessage>> split_message_list(std::string_view text);

// Reads spans of one file while it is the file it was opened as: same device and inode, and long
// enough for the span (a file replaced since, or emptied, is not read).
class SpanReader {
 public:
  SpanReader(const std::filesystem::path& path, const FileIdentity& expected);
  std::optional<std::string> read(ByteSpan span);

 private:
  std::filesystem::path path_;
  FileIdentity expected_;
  core::fs::UniqueFd fd_;
  bool tried_ = false;
  std::uint64_t size_ = 0;
  std::string window_;  // the file's bytes from `window_at_` on, read last
  std::uint64_t window_at_ = 0;
};

}  // namespace vorrel::store
