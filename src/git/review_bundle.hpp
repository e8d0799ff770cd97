#pragma once
// The review bundle: every uncommitted change of a project in one answer, each file with its
// status, line counts and diff text, and the totals over all files.
#include <string>
#include <string_view>

#include "git/changes.hpp"

namespace vorrel::git {

inline constexpr std::size_t kMaxBundleDiffChars = 1500000;
inline constexpr std::size_t kMaxSectionChars = 250000;
inline constexpr std::uintmax_t kMaxUntrackedBytes = 131072;

// The bytes of a C-quoted text with its escapes undone (the quotes already removed).
std::string undo_c_escapes(std::string_view text);
// A path as git prints it: quotes removed, C-style escapes undone, "\" as "/".
std::string clean_git_path(std::string_view text);

commands::Answer<core::records::ReviewBundle> git_review_bundle_command(ProjectPathArgs args);

}  // namespace vorrel::git
