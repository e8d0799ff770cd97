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

// Whether the contents of string and character literals are read as code or blanked with the
// comments: a scan for calls blanks them, a scan for the paths or names a program spells keeps
// them.
enum class Literals { blanked, kept };

// The code of a C++ source text: comments and (unless kept) the contents of string and character
// literals (raw ones too) blanked with spaces, the quotes and every line break kept, so that a
// word in a message or a comment is not taken for code and a line keeps its number.
std::string code_only(std::string_view text, Literals literals = Literals::blanked);

// Occurrences per source file ("src/area/file.cpp" → count) of `pattern` in the code of every
// .cpp and .hpp under `folder` (relative to the checkout), as `code_only` leaves it. Only lines
// holding one of `needles` (literal texts every match contains) are matched, for speed.
std::map<std::string, int> source_sites(const std::regex& pattern,
                                        const std::vector<std::string_view>& needles,
                                        std::string_view folder = "src",
                                        Literals literals = Literals::blanked);

}  // namespace vorrel::testing
