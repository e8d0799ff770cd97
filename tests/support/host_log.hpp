#pragma once
// What the host logged below a data root: every day's file ("app.log.<day>" in its "logs"
// folder), oldest day first, as one text. The host writes each line into the file of the day it
// writes it on, so a test that reads only the file of the day it reads on misses what was logged
// before midnight, and waits for it in vain.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace vorrel::testing {

inline std::string host_log(const std::filesystem::path& data_root) {
  std::vector<std::filesystem::path> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_root / "logs", ec))
    if (entry.path().filename().string().starts_with("app.log.")) days.push_back(entry.path());
  std::sort(days.begin(), days.end());
  std::string text;
  for (const auto& day : days) {
    std::ifstream in(day, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

}  // namespace vorrel::testing
