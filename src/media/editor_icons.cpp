/*
 * Finds a tool's icon in a macOS application bundle and returns it as a PNG data URL.
 * icon_data_url tries fixed system files, then known names in the bundle's resources, then the
 * largest suitable .icns there. A file chosen goes through icns_to_png_data_url, which lends its
 * sips conversion to the shared PNG cache. Ids without a bundle go to the freedesktop lookup
 * instead.
 */
#include "media/editor_icons.hpp"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <vector>

#include "core/process.hpp"
#include "media/desktop_icons.hpp"
#include "media/editors.hpp"

namespace vorrel::editors {

namespace fs = std::filesystem;

namespace {

bool regular(const fs::path& p, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

// Order is preference, as the caller takes the first name that exists. Ids outside the table get
// three generic names. The views point at literals and outlive the call.
std::vector<std::string_view> icon_names(std::string_view id) {
  static const std::map<std::string_view, std::vector<std::string_view>> names = {
      {"code", {"Code.icns", "Electron.icns", "code.icns"}},
      {"cursor", {"Cursor.icns", "Electron.icns", "Code.icns", "cursor.icns"}},
      {"codium", {"VSCodium.icns", "Code.icns", "Electron.icns"}},
      {"windsurf", {"Windsurf.icns", "Electron.icns", "Code.icns"}},
      {"zed", {"Zed.icns", "AppIcon.icns"}},
      {"sublime", {"Sublime Text.icns", "AppIcon.icns"}},
      {"idea", {"idea.icns", "AppIcon.icns"}},
      {"terminal", {"Terminal.icns"}},
      {"iterm", {"AppIcon.icns", "iTerm.icns"}},
      {"warp", {"AppIcon.icns", "Warp.icns", "electron.icns"}},
      {"alacritty", {"alacritty.icns", "AppIcon.icns"}},
      {"kitty", {"kitty.icns", "AppIcon.icns"}},
      {"wezterm", {"terminal.icns", "AppIcon.icns"}},
      {"fork", {"AppIcon.icns", "Fork.icns", "electron.icns"}},
      {"sourcetree", {"SourceTree.icns", "AppIcon.icns"}},
      {"github-desktop", {"electron.icns", "AppIcon.icns", "GitHub Desktop.icns"}},
      {"finder", {"Finder.icns"}},
      {"system", {"GenericApplicationIcon.icns"}},
  };
  auto it = names.find(id);
  if (it != names.end()) return it->second;
  return {"AppIcon.icns", "app.icns", "electron.icns"};
}

}  // namespace

std::optional<std::string> icns_to_png_data_url(std::string_view id, const fs::path& icns) {
  // The cache calls this only when its PNG is missing, older than the icon or too short, so sips
  // is not needed while the cached file is good.
  return cached_png_data_url(id, icns, [](const fs::path& source, const fs::path& png) {
    const char* path = std::getenv("PATH");
    const auto sips = core::process::find_program("sips", path ? path : "");
    // Where sips is not on the PATH the conversion reports false, and the caller gets no URL.
    if (!sips) return false;
    // "-z 64 64" sets height and width exactly. The deadline bounds how long a stuck conversion
    // can hold up the caller.
    auto ran = core::process::run(
        {.program = sips->string(),
         .args = {"-z", "64", "64", "-s", "format", "png", source.string(), "--out", png.string()}},
        {.deadline = std::chrono::seconds(20)});
    // Both must hold: the program ran, and it ended successfully.
    return ran && ran->success();
  });
}

std::optional<std::string> icon_data_url(std::string_view id) {
  static const std::map<std::string_view, std::string_view> fixed = {
      {"terminal", "/System/Applications/Utilities/Terminal.app/Contents/Resources/Terminal.icns"},
      {"finder", "/System/Library/CoreServices/Finder.app/Contents/Resources/Finder.icns"},
      {"system",
       "/System/Library/CoreServices/CoreTypes.bundle/Contents/Resources/"
       "GenericApplicationIcon.icns"}};
  // A fixed file that is absent or fails to convert does not end the search; the bundle lookup
  // below still gets its turn.
  if (auto it = fixed.find(id); it != fixed.end())
    if (const fs::path p = prefixed_path(it->second); regular(p))
      if (auto url = icns_to_png_data_url(id, p)) return url;
  const auto bundle = app_bundle_path(id);
  // Without an application bundle the tool is looked up as a freedesktop system does it.
  if (!bundle) return desktop_icon_data_url(id);
  const fs::path resources = *bundle / "Contents" / "Resources";
  // The first name present settles the result: if its conversion fails, neither the later names
  // nor the scan below are tried.
  for (auto name : icon_names(id))
    if (regular(resources / std::string(name)))
      return icns_to_png_data_url(id, resources / std::string(name));
  std::error_code ec;
  fs::path best;
  std::uintmax_t best_size = 0;
  bool found = false;
  // Reached when no listed name exists. A resources folder that cannot be opened sets `ec`, and
  // the result is nothing.
  for (auto it = fs::directory_iterator(resources, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // The suffix must be lowercase "icns", and a file named just ".icns" is skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "icns") continue;
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Icons for document types can be larger than the program's own and would win by size, so they
    // are left out. The lowercase copy makes "MyDocument.icns" match too.
    if (lower.find("document") != std::string::npos || lower == "default.icns") continue;
    struct stat st {};
    const std::uintmax_t size =
        ::lstat(it->path().c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    // `found` lets a file whose size reads as 0 be taken when it comes first. After that only a
    // strictly larger one replaces it: sizes 40, 200, 200 keep the second.
    if (!found || size > best_size) {
      best = it->path();
      best_size = size;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return icns_to_png_data_url(id, best);
}

}  // namespace vorrel::editors
