#include "support/source_sites.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/standin_env.hpp"

namespace vorrel::testing {

namespace {

namespace fs = std::filesystem;

// The text with every comment replaced by spaces (line breaks kept); string and character
// literals are stepped over so that a "//" inside one is no comment.
std::string without_comments(const std::string& text) {
  std::string out = text;
  enum { code, line, block, str, chr } state = code;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case code:
        if (c == '/' && next == '/') {
          state = line;
          out[i] = ' ';
        } else if (c == '/' && next == '*') {
          state = block;
          out[i] = ' ';
        } else if (c == '"') {
          state = str;
        } else if (c == '\'') {
          state = chr;
        }
        break;
      case line:
        if (c == '\n')
          state = code;
        else
          out[i] = ' ';
        break;
      case block:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case str:
      case chr:
        if (c == '\\')
          ++i;
        else if (c == (state == str ? '"' : '\'') || c == '\n')
          state = code;
        break;
    }
  }
  return out;
}

}  // namespace

std::map<std::string, int> source_sites(const std::regex& pattern,
                                        const std::vector<std::string_view>& needles,
                                        std::string_view folder) {
  std::map<std::string, int> out;
  const fs::path root = source_dir();
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (std::none_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; }))
      continue;
    const std::string code = without_comments(text);
    std::ptrdiff_t count = 0;
    std::size_t start = 0;
    while (start < code.size()) {
      auto end = code.find('\n', start);
      if (end == std::string::npos) end = code.size();
      const std::string_view line(code.data() + start, end - start);
      if (std::any_of(needles.begin(), needles.end(),
                      [&](std::string_view n) { return line.find(n) != std::string_view::npos; }))
        count +=
            std::distance(std::cregex_iterator(line.data(), line.data() + line.size(), pattern),
                          std::cregex_iterator());
      start = end + 1;
    }
    if (count > 0)
      out[entry.path().lexically_relative(root).generic_string()] = static_cast<int>(count);
  }
  return out;
}

}  // namespace vorrel::testing
