#include "accounts/lossy.hpp"

#include "core/text.hpp"

namespace vorrel::account {

std::string lossy_utf8(std::string_view bytes) {
  if (core::text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest valid sequence starting here (1 to 4 bytes), else one replaced byte.
    std::size_t len = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n)
      if (core::text::is_valid_utf8(bytes.substr(i, n))) {
        len = n;
        break;
      }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vorrel::account
