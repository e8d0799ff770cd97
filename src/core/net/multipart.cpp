/*
 * Builds a form body by appending to one string: each part is a delimiter line, its headers, a
 * blank line and the raw bytes. The constructor fixes the boundary before any part is added, since
 * delimiters and content type must agree on it. The closing delimiter goes only into the copy that
 * body() returns, so parts can still follow.
 */
#include "core/net/multipart.hpp"

#include <random>

#include <fmt/format.h>

namespace vorrel::core::net {

namespace {

// Quotes and line breaks cannot end a header parameter early: they are percent-escaped, as
// browsers do for form field and file names.
std::string quoted_param(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

MultipartForm::MultipartForm() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  boundary_ = "----vorrel-form-";
  // Content is not scanned for the boundary; 24 random hex digits (96 bits) make a match
  // improbable.
  for (int i = 0; i < 24; ++i) boundary_ += "0123456789abcdef"[digit(device)];
}

// Leaves the header block open: the caller adds any further header and the blank line that ends
// it.
void MultipartForm::open_part(std::string_view disposition) {
  parts_ += "--";
  parts_ += boundary_;
  parts_ += "\r\nContent-Disposition: form-data; ";
  parts_ += disposition;
  parts_ += "\r\n";
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  open_part(fmt::format("name=\"{}\"", quoted_param(name)));
  parts_ += "\r\n";
  parts_ += value;
  parts_ += "\r\n";
}

std::expected<void, std::string> MultipartForm::add_file(std::string_view name,
                                                         std::string_view filename,
                                                         std::string_view content_type,
                                                         std::string_view bytes) {
  if (content_type.empty()) return std::unexpected("empty content type");
  // Checked before open_part, so a refusal leaves the body unchanged. Unsigned, so that bytes from
  // 0x80 on pass instead of comparing as negative.
  for (unsigned char c : content_type)
    if (c < 0x20 || c == 0x7f)
      return std::unexpected(fmt::format("invalid content type \"{}\"", content_type));
  open_part(
      fmt::format("name=\"{}\"; filename=\"{}\"", quoted_param(name), quoted_param(filename)));
  parts_ += "Content-Type: ";
  parts_ += content_type;
  parts_ += "\r\n\r\n";
  parts_ += bytes;
  parts_ += "\r\n";
  return {};
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::body() const {
  return parts_ + "--" + boundary_ + "--\r\n";
}

}  // namespace vorrel::core::net
