/*
 * Cuts chunks into lines, handing out a view into the chunk when a line lies wholly inside it and
 * joining in `partial_` only a line that crosses chunks. Once a line outgrows `max_line_`, its
 * bytes are only counted and its head kept until its LF arrives. Call `next` until it returns
 * nothing before feeding again, since `feed` replaces whatever is left of the chunk.
 */
#include "core/line_splitter.hpp"

namespace vorrel::core {

// Runs at the start of the following call, not before returning, because the last item may still
// view these buffers.
void LineSplitter::release_taken() {
  if (partial_taken_) {
    partial_.clear();
    partial_taken_ = false;
  }
  if (head_told_) {
    std::string().swap(head_);
    head_told_ = false;
  }
}

void LineSplitter::keep_head(std::string_view bytes) {
  if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
}

LineSplitter::Item LineSplitter::dropped(std::size_t bytes) {
  head_told_ = true;
  Item item{{}, bytes};
  item.head = head_;
  return item;
}

std::optional<LineSplitter::Item> LineSplitter::next() {
  release_taken();
  if (chunk_.empty()) return std::nullopt;
  auto lf = chunk_.find('\n');
  auto segment = chunk_.substr(0, lf);
  if (lf == std::string_view::npos) {
    chunk_ = {};
    if (discarding_) {
      discarded_ += segment.size();
      keep_head(segment);
    } else if (partial_.size() + segment.size() > max_line_) {
      discarding_ = true;
      // With a limit of 10, 8 kept bytes and 5 new ones give 13; 4 more before the LF make
      // `dropped` 17.
      discarded_ = partial_.size() + segment.size();
      head_.clear();
      keep_head(partial_);
      keep_head(segment);
      std::string().swap(partial_);  // give the memory back at once
    } else {
      partial_.append(segment);
    }
    return std::nullopt;
  }
  chunk_.remove_prefix(lf + 1);
  if (discarding_) {
    auto bytes = discarded_ + segment.size();
    keep_head(segment);
    discarding_ = false;
    discarded_ = 0;
    return dropped(bytes);
  }
  if (partial_.empty()) {
    if (segment.size() > max_line_) {
      head_.clear();
      keep_head(segment);
      return dropped(segment.size());
    }
    return Item{segment, 0};
  }
  if (partial_.size() + segment.size() > max_line_) {
    auto bytes = partial_.size() + segment.size();
    head_.clear();
    keep_head(partial_);
    keep_head(segment);
    partial_.clear();
    return dropped(bytes);
  }
  partial_.append(segment);
  partial_taken_ = true;
  return Item{partial_, 0, true};
}

std::optional<std::string_view> LineSplitter::finish() {
  release_taken();
  if (discarding_ || partial_.empty()) return std::nullopt;
  partial_taken_ = true;
  return std::string_view(partial_);
}

}  // namespace vorrel::core
