#pragma once
// Skin errors are one text: a snake_case code, ": ", then the detail.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorrel::skins {

inline std::unexpected<std::string> fail(std::string_view code, std::string_view detail) {
  return std::unexpected(std::string(code) + ": " + std::string(detail));
}

// Wall-clock milliseconds since the Unix epoch, 0 before it.
inline std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace vorrel::skins
