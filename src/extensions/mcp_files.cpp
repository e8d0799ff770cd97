/*
 * Thin wrappers over file reads, `stat` and text trimming that report failure as an empty optional
 * or 0 instead of an error.
 */
#include "extensions/mcp_files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vorrel::extensions::files {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<nlohmann::json> read_json(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto parsed = core::json::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::uint64_t mtime_ms(const std::filesystem::path& path) {
  struct stat st {};
  // A time before 1970 also gives 0, as the cast to unsigned would wrap it; 5 s and 250,000,000 ns
  // give 5250.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string_view trim_end(std::string_view text) {
  const auto trimmed = core::text::trim_unicode(text);
  // Blank text leaves before the pointer subtraction below, which needs `trimmed` to point into
  // `text`.
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace vorrel::extensions::files
