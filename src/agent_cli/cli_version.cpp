/*
 * Runs an agent binary with `--version`, cleans the line it prints and turns version texts into
 * values that can be compared. `read_cli_version` yields the cleaned line; `first_version_token`
 * picks the version out of such a line and `parse_semver` makes three numbers of it, a chain that
 * `cli_version_supported` follows from end to end. The functions share no mutable state, and an
 * unreadable version comes back as an empty result rather than an error.
 */
#include "agent_cli/cli_version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::cli_probe {

namespace fs = std::filesystem;
using core::text::decode_utf8_at;
using core::text::is_unicode_space;
using core::text::trim_unicode;

namespace {}  // namespace

std::string version_text(const VersionTriple& v) {
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

std::string clean_output_line(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  // Checked after the cut at the first newline, so bad bytes further down the output do not spoil
  // a good first line.
  if (!core::text::is_valid_utf8(line)) return {};
  auto cleaned = core::text::strip_control_text(line);
  return core::text::cut_at_char_boundary(std::string(trim_unicode(cleaned)), kVersionLineMaxBytes);
}

// Splits at white space, commas and parentheses, then takes the first piece with digits before its
// first dot and a digit right after it. "vorrel v0.2.112 (abc)" gives "0.2.112". The rest of the
// piece is kept unchecked, so "1.2.3-beta" comes back whole.
std::optional<std::string> first_version_token(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t len;
    char32_t cp = decode_utf8_at(text, i, len);
    if (is_unicode_space(cp) || cp == ',' || cp == '(' || cp == ')') {
      pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  // The last piece has no separator after it; without this push a text ending in its version would
  // lose it.
  pieces.push_back(text.substr(start));
  for (auto piece : pieces) {
    piece = trim_unicode(piece);
    while (!piece.empty() && (piece.front() == 'v' || piece.front() == 'V')) piece.remove_prefix(1);
    auto dot = piece.find('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    auto head = piece.substr(0, dot);
    if (!std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (dot + 1 >= piece.size() || piece[dot + 1] < '0' || piece[dot + 1] > '9') continue;
    return std::string(piece);
  }
  return std::nullopt;
}

// Needs three numbers: "1.2" is refused, and so is a piece that is empty, holds a non-digit or
// overflows 64 bits. A suffix from the first "-" or "+" is dropped first, so "1.2.3-rc.1" reads as
// 1.2.3 and compares equal to it.
std::optional<VersionTriple> parse_semver(std::string_view text) {
  auto t = trim_unicode(text);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  auto cut = t.find_first_of("-+");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  std::uint64_t parts[3];
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    if (start > t.size()) return std::nullopt;
    auto end = t.find('.', start);
    if (end == std::string_view::npos) end = t.size();
    auto piece = t.substr(start, end - start);
    if (piece.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[k]);
    // `from_chars` stops at the first non-digit without an error, so the end pointer must be
    // checked too, or "3x" would pass as 3.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    start = end + 1;
    if (k < 2 && end == t.size()) return std::nullopt;
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<bool> cli_version_supported(std::string_view version_line) {
  auto token = first_version_token(version_line);
  if (!token) return std::nullopt;
  auto v = parse_semver(*token);
  if (!v) return std::nullopt;
  return *v >= MIN_CLI_VERSION;
}

// Compares tokens as text, not as numbers, so "1.0.0" and "1.0.0+a" count as skew. An absent text
// or one without a version never does.
bool version_skew(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  auto ta = first_version_token(*a), tb = first_version_token(*b);
  return ta && tb && *ta != *tb;
}

// "1.10" ranks above "1.9" because 10 and 9 are compared as numbers. When one list is the start of
// the other, the shorter ranks lower: "1.2" is below "1.2.0".
std::strong_ordering compare_version_numbers(std::string_view a, std::string_view b) {
  auto key = [](std::string_view s) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
      if (s[i] < '0' || s[i] > '9') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + j, v);
      if (ec == std::errc() && ptr == s.data() + j) out.push_back(v);
      i = j;
    }
    return out;
  };
  auto ka = key(a), kb = key(b);
  return std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
}

bool names_agent_cli(std::string_view version_line) {
  return core::text::ascii_lower(version_line).find("vorrel") != std::string::npos;
}

// Blocks for up to the time limit. A failed start, a timeout and an empty first line all give
// nothing.
std::optional<std::string> read_cli_version(const fs::path& binary) {
  core::process::Command command{.program = binary.string(), .args = {"--version"}};
  platform::paths::ensure_home_env(command);
  apply_augmented_path(command);
  constexpr int kLimitSecs = 3;
  auto run = core::process::run(command, {.deadline = std::chrono::seconds(kLimitSecs),
                                          .max_output_bytes = kVersionOutputMaxBytes});
  if (!run) return std::nullopt;
  if (run->timed_out) {
    logging::warn(kLogTarget,
                  fmt::format("cli --version timed out after {}s — killing", kLimitSecs),
                  {logging::field("path", binary.string())});
    return std::nullopt;
  }
  if (run->success()) {
    auto line = clean_output_line(run->out);
    if (!line.empty()) return line;
    return std::nullopt;
  }
  // After a failed exit only stderr is read, and the line must name the agent; otherwise an error
  // message of some other program would pass for a version.
  auto line = clean_output_line(run->err);
  if (names_agent_cli(line)) return line;
  return std::nullopt;
}

}  // namespace vorrel::cli_probe
