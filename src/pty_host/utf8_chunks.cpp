#include "pty_host/utf8_chunks.hpp"

#include "core/text.hpp"

namespace vorrel::pty_host {

std::string Utf8Pending::push(std::string_view bytes) {
  pending_.append(bytes);
  auto valid = core::text::valid_utf8_prefix(pending_);
  std::string chunk;
  if (valid == pending_.size()) {
    chunk.swap(pending_);
  } else if (valid > 0) {
    chunk = pending_.substr(0, valid);
    pending_.erase(0, valid);
  } else if (pending_.size() > 16) {
    chunk = core::text::lossy_utf8(pending_);
    pending_.clear();
  }
  return chunk;
}

std::string Utf8Pending::drain() {
  auto out = core::text::lossy_utf8(pending_);
  pending_.clear();
  return out;
}

}  // namespace vorrel::pty_host
