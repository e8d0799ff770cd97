#pragma once
// Reading what a started application prints, for the platform tests.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace vorrel::testing {

// The first line the child writes on `fd`, or nothing by the deadline or at end of output.
inline std::optional<std::string> first_line(int fd, std::chrono::seconds deadline) {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return text;
    text += c;
  }
  return std::nullopt;
}

}  // namespace vorrel::testing
