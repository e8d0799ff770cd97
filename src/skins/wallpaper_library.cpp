/*
 * Lists and deletes media files straight from the disk, with no index or cache between calls.
 * Listing walks the tree, sorts by modification time, cuts to the limit and only then grants
 * paths, so files beyond the cut get no grant from it. Deleting resolves the given path and
 * compares it with the resolved root before it unlinks anything. Both first make sure the folders
 * exist, because the root can be resolved to its canonical form only once it is there.
 */
#include "skins/wallpaper_library.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_presets.hpp"
#include "store/data_root.hpp"

namespace vorrel::wallpaper_library {

namespace fs = std::filesystem;

namespace {

// A time before 1970 becomes 0; cast to unsigned it would be huge and sort as the newest. Example:
// 5 s and 250,000,000 ns give 5250.
std::uint64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Compares whole path components, so "/a/lib" does not contain "/a/library" as a string prefix
// test would claim. The root counts as inside itself. Nothing is resolved here: ".." and links
// must be gone from both paths beforehand.
bool inside(const fs::path& root, const fs::path& target) {
  auto r = root.begin(), t = target.begin();
  for (; r != root.end(); ++r, ++t)
    if (t == target.end() || *r != *t) return false;
  return true;
}

// Depth first; links (to files or folders) are skipped, so a loop of links ends at once.
void walk(const fs::path& root, const fs::path& folder, std::vector<LibraryItem>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened adds nothing, and the items already collected stay.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(root, path, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto kind = media_kind(path);
    if (!kind) continue;
    LibraryItem item;
    item.path = path.string();
    item.name = path.filename().string();
    if (!core::text::is_valid_utf8(item.name)) item.name = "file";
    const auto rel = path.lexically_relative(root);
    // The first folder below the root names the source: "x/2024-05-01/a.jpg" gives "x", while
    // "a.jpg" directly in the root has one component and gives "library".
    item.source = rel.empty() || std::distance(rel.begin(), rel.end()) < 2 ? "library"
                                                                           : rel.begin()->string();
    if (!core::text::is_valid_utf8(item.source)) item.source = "library";
    item.kind = *kind;
    item.bytes = static_cast<std::uint64_t>(st.st_size);
    item.modified_ms = modified_ms(st);
    out.push_back(std::move(item));
  }
}

}  // namespace

nlohmann::ordered_json item_to_json(const LibraryItem& item) {
  return core::records::to_json(item);
}

fs::path wallpapers_dir() {
  const auto root = store::app_data_root() / "wallpapers";
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

void ensure_library_dirs() {
  (void)store::ensure_data_dirs();
  const auto root = wallpapers_dir();
  std::error_code ec;
  for (const char* name : {"x", "imagine", "library"}) fs::create_directories(root / name, ec);
}

// Judges by name alone and does not open the file: "a.b.JPG" is an image, but ".jpg" and "photo."
// have no extension here.
std::optional<std::string> media_kind(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "mp4" || ext == "webm") return "video";
  if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp")
    return "image";
  return std::nullopt;
}

std::vector<LibraryItem> list(std::optional<std::uint32_t> limit) {
  ensure_library_dirs();
  const auto root = wallpapers_dir();
  // A limit of 0 becomes 1 and 500 becomes 200.
  const std::size_t n = std::clamp<std::uint32_t>(limit.value_or(48), 1, 200);
  std::vector<LibraryItem> out;
  walk(root, root, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.modified_ms > b.modified_ms; });
  if (out.size() > n) out.resize(n);
  // Only files whose canonical path lies in the library are granted.
  std::error_code ec;
  const auto canonical_root = fs::canonical(root, ec);
  for (const auto& item : out) {
    // This call overwrites `ec`, so a root that failed to resolve is recognised by its empty path
    // instead; nothing is granted then.
    const auto real = fs::canonical(item.path, ec);
    if (!ec && !canonical_root.empty() && inside(canonical_root, real))
      path_scope::grant_user_path(real.string());
  }
  return out;
}

// A file that is already gone counts as removed, so repeating a delete succeeds.
std::expected<void, std::string> remove(std::string_view raw) {
  ensure_library_dirs();
  std::size_t count = 0;
  const std::string trimmed = skin_presets::trim_unicode(raw, count);
  if (trimmed.empty() || trimmed.front() != '/') return std::unexpected("path_not_allowed");
  const fs::path path(trimmed);
  std::error_code ec;
  const auto root_raw = wallpapers_dir();
  auto root = fs::canonical(root_raw, ec);
  if (ec) root = root_raw;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  fs::path target;
  if (exists) {
    target = fs::canonical(path, ec);
    if (ec) target = path;
  } else {
    // A missing file cannot be resolved itself, so its parent is resolved and the name put back
    // on.
    auto parent = fs::canonical(path.parent_path(), ec);
    if (ec) parent = path.parent_path();
    target = parent / path.filename();
  }
  // Runs before the existence check is acted on, so a missing path outside the library is refused
  // and not reported as removed.
  if (!inside(root, target)) return std::unexpected("path_not_allowed");
  if (!exists) {
    // A dangling link inside the library is removed as itself.
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0) return {};
  } else if (S_ISDIR(st.st_mode)) {
    // The root passes inside() as well; this refusal of folders is what stops it here.
    return std::unexpected("path_not_allowed");
  }
  // ENOENT means the file vanished after the check above, which is the result the caller wanted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("delete_failed: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace vorrel::wallpaper_library
