#include "core/line_splitter.hpp"

namespace vorrel::core {

void LineSplitter::release_taken() {
  if (!partial_taken_) return;
  partial_.clear();
  partial_taken_ = false;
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
    } else if (partial_.size() + segment.size() > max_line_) {
      discarding_ = true;
      discarded_ = partial_.size() + segment.size();
      std::string().swap(partial_);  // give the memory back at once
    } else {
      partial_.append(segment);
    }
    return std::nullopt;
  }
  chunk_.remove_prefix(lf + 1);
  if (discarding_) {
    auto bytes = discarded_ + segment.size();
    discarding_ = false;
    discarded_ = 0;
    return Item{{}, bytes};
  }
  if (partial_.empty()) {
    if (segment.size() > max_line_) return Item{{}, segment.size()};
    return Item{segment, 0};
  }
  if (partial_.size() + segment.size() > max_line_) {
    auto bytes = partial_.size() + segment.size();
    partial_.clear();
    return Item{{}, bytes};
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
