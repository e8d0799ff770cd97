/*
 * Blanks comments and, on request, literal contents in C++ text, then counts regex matches in what
 * is left, file by file. The blanking is one left-to-right pass that writes into a copy of equal
 * length, so an offset means the same place in both texts. The scan reads a source file whole,
 * skips it when no needle occurs in it, and only then blanks it and matches it line by line.
 */
#include "support/source_sites.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/standin_env.hpp"

namespace vorrel::testing {

namespace fs = std::filesystem;

std::string code_only(std::string_view text, Literals literals) {
  std::string out(text);
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      // On a last line without a line break find gives npos, which min turns into the end of the
      // text.
      const auto end = std::min(text.find('\n', i), text.size());
      blank(i, end);
      i = end;
    } else if (c == '/' && next == '*') {
      const auto close = text.find("*/", i + 2);
      const auto end = close == std::string_view::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && next == '"') {
      // R"delimiter( ... )delimiter": the contents end only at the closing delimiter.
      const auto open = text.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const auto close =
          text.find(")" + std::string(text.substr(i + 2, open - i - 2)) + "\"", open);
      // Index of the closing quote, past `)` and the delimiter: in R"x(0600)x" open is 3 and close
      // is 8, so 8 + 1 + 1 = 10.
      const auto quote = close == std::string_view::npos ? text.size() : close + (open - i - 2) + 1;
      if (literals == Literals::blanked) blank(i + 2, quote);
      i = quote + 1;
    } else if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) {
      ++i;  // a digit separator (1'000)
    } else if (c == '"' || c == '\'') {
      // A backslash takes the next character with it, so an escaped quote does not end the
      // literal.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != c && text[end] != '\n')
        end += text[end] == '\\' ? 2 : 1;
      if (literals == Literals::blanked) blank(i + 1, end);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

std::map<std::string, int> source_sites(const std::regex& pattern,
                                        const std::vector<std::string_view>& needles,
                                        std::string_view folder, Literals literals) {
  std::map<std::string, int> out;
  const fs::path root = source_dir();
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With an empty `needles` this holds for every file and the result is an empty map.
    if (std::none_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; }))
      continue;
    const std::string code = code_only(text, literals);
    std::ptrdiff_t count = 0;
    std::size_t start = 0;
    while (start < code.size()) {
      auto end = code.find('\n', start);
      if (end == std::string::npos) end = code.size();
      const std::string_view line(code.data() + start, end - start);
      // The needle that let the file through may have stood in a comment, now blanked, so lines
      // are tested again. A match cannot span two lines.
      if (std::any_of(needles.begin(), needles.end(),
                      [&](std::string_view n) { return line.find(n) != std::string_view::npos; }))
        count +=
            std::distance(std::cregex_iterator(line.data(), line.data() + line.size(), pattern),
                          std::cregex_iterator());
      start = end + 1;
    }
    // A file without a match gets no entry rather than a zero.
    if (count > 0)
      out[entry.path().lexically_relative(root).generic_string()] = static_cast<int>(count);
  }
  return out;
}

}  // namespace vorrel::testing
