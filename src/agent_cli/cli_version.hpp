#pragma once
// Versions of the agent CLI: the `--version` run, the cleaning of the line it prints, and the
// reading and comparison of version numbers.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::cli_probe {

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

inline constexpr VersionTriple MIN_CLI_VERSION{0, 2, 112};
inline constexpr VersionTriple RECOMMENDED_CLI_VERSION{1, 0, 0};
std::string version_text(const VersionTriple& v);

// A version line is shown to the user and stored: never more than this many bytes.
inline constexpr std::size_t kVersionLineMaxBytes = 256;
// What a `--version` run may print before the rest is dropped.
inline constexpr std::size_t kVersionOutputMaxBytes = 64 * 1024;

// The first line of a program's output as text fit to show: terminal escape sequences, NUL and
// the other control characters removed (a tab becomes a space), Unicode white space trimmed, cut
// to `kVersionLineMaxBytes` on a character boundary. Invalid UTF-8 gives an empty text.
std::string clean_output_line(std::string_view output);

std::optional<std::string> first_version_token(std::string_view text);
std::optional<VersionTriple> parse_semver(std::string_view text);
// Whether the line's version is at least the minimum: empty when the line names no version.
std::optional<bool> cli_version_supported(std::string_view version_line);
bool version_skew(const std::optional<std::string>& a, const std::optional<std::string>& b);
// Compares the runs of digits of two version texts as numbers, left to right.
std::strong_ordering compare_version_numbers(std::string_view a, std::string_view b);

// Whether a version line is the agent CLI's own answer: the agent names itself in it ("vorrel", in
// any letter case). Every program answers `--version`; only this tells the agent from `ls`.
bool names_agent_cli(std::string_view version_line);

// The first `--version` line of a binary (3 s limit; a run past it is killed and reaped).
std::optional<std::string> read_cli_version(const std::filesystem::path& binary);

}  // namespace vorrel::cli_probe
