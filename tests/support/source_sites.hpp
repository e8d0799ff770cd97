#pragma once
// The places in the host's own sources (src/), or in another folder of the checkout, where a
// pattern occurs in code, comments left out: the tests that must enumerate every writer or caller
// of something read them from here, so that one added later cannot escape its check.
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::testing {

// Occurrences per source file ("src/area/file.cpp" → count) of `pattern` in the code of every
// .cpp and .hpp under `folder` (relative to the checkout), with // and /* */ comments blanked
// first (string literals kept). Only lines holding one of `needles` (literal texts every match
// contains) are matched, for speed.
std::map<std::string, int> source_sites(const std::regex& pattern,
                                        const std::vector<std::string_view>& needles,
                                        std::string_view folder = "src");

}  // namespace vorrel::testing
