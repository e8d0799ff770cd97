#include "pty_host/utf8_chunks.hpp"

namespace vorrel::pty_host {

namespace {

// Bytes of a maximal ill-formed subpart at `i` (at least 1), for the replacement count.
std::size_t bad_subpart_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  if (need == 1) return 1;
  std::size_t n = 1;
  while (n < need && i + n < s.size()) {
    auto c = static_cast<unsigned char>(s[i + n]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
    ++n;
  }
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = b >= 0xF0 && b <= 0xF4   ? 4
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xC2 && b <= 0xDF ? 2
                                              : 0;
  if (need == 0 || i + need > s.size()) return 0;
  return bad_subpart_length(s, i) == need ? need : 0;
}

std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto n = utf8_sequence_length(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto n = utf8_sequence_length(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad_subpart_length(s, i);
    }
  }
  return out;
}

std::string Utf8Pending::push(std::string_view bytes) {
  pending_.append(bytes);
  auto valid = valid_utf8_prefix(pending_);
  std::string chunk;
  if (valid == pending_.size()) {
    chunk.swap(pending_);
  } else if (valid > 0) {
    chunk = pending_.substr(0, valid);
    pending_.erase(0, valid);
  } else if (pending_.size() > 16) {
    chunk = lossy_utf8(pending_);
    pending_.clear();
  }
  return chunk;
}

std::string Utf8Pending::drain() {
  auto out = lossy_utf8(pending_);
  pending_.clear();
  return out;
}

}  // namespace vorrel::pty_host
