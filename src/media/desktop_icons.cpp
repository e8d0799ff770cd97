/*
 * Leads from a tool id to a PNG data URL in stages: a desktop entry gives an icon value, the value
 * is resolved to an image file, and the file is scaled into a cache file per id and
 * Base64-encoded. A stage that finds nothing ends the chain with nullopt. Desktop entries and
 * themes are read afresh on each call; what lasts is the PNG on disk and the single libvips start.
 * The cache step takes its converter as a parameter, so other image tools can share it.
 */
#include "media/desktop_icons.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/fs.hpp"
#include "platform/paths.hpp"
#include "store/data_root.hpp"

namespace vorrel::editors {

namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 64;

// stat follows symbolic links, so a link to a regular file counts. `out` is written only on
// success.
bool is_regular_file_at(const fs::path& p, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

bool image_file(const fs::path& p) {
  const auto ext = p.extension().string();
  return (ext == ".png" || ext == ".svg") && is_regular_file_at(p);
}

// Unset and empty variables both come back as "", so callers need one test for either.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; that last round finds an empty piece
  // and stops. "a::b:" gives "a" and "b".
  while (start <= text.size()) {
    const auto end = text.find(sep, start);
    const auto piece =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) out.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Owns the GKeyFile for its scope, so the early returns and `continue` in the lookups free it too.
// GLib is given no error slot: a missing file and a malformed one both make load() false.
struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
  bool load(const fs::path& p) {
    return g_key_file_load_from_file(file, p.c_str(), G_KEY_FILE_NONE, nullptr);
  }
  std::optional<std::string> get(const char* group, const char* key) const {
    // GLib returns a newly allocated string, which is copied and then released here.
    gchar* v = g_key_file_get_string(file, group, key, nullptr);
    if (!v) return std::nullopt;
    std::string out(v);
    g_free(v);
    return out;
  }
};

// The icon theme the desktop uses: GTK's setting, when there is one.
std::optional<std::string> current_theme() {
  const auto config = platform::paths::user_config_dir();
  if (!config) return std::nullopt;
  // GTK 4's setting wins. A file that is missing, lacks the key or has it empty lets GTK 3's be
  // tried.
  for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
    KeyFile kf;
    if (kf.load(*config / version / "settings.ini"))
      if (auto name = kf.get("Settings", "gtk-icon-theme-name"); name && !name->empty())
        return name;
  }
  return std::nullopt;
}

std::vector<fs::path> icon_bases() {
  std::vector<fs::path> out;
  // The order sets precedence: within one theme, icons in the home folder are found before the
  // user's data folder and the system ones.
  out.push_back(platform::paths::home_dir() / ".icons");
  for (const auto& d : xdg_data_dirs()) out.push_back(d / "icons");
  return out;
}

// The current theme, the themes it inherits from (one level deep is what themes use in
// practice), then hicolor, each once.
std::vector<std::string> theme_chain(const std::vector<fs::path>& bases) {
  std::vector<std::string> out;
  // Keeps the first position of a repeated name. Theme "A" with "Inherits=B,hicolor" gives A, B,
  // hicolor, and the closing add of hicolor changes nothing.
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  if (auto theme = current_theme()) {
    add(*theme);
    for (const auto& base : bases) {
      KeyFile kf;
      if (!kf.load(base / *theme / "index.theme")) continue;
      if (auto inherits = kf.get("Icon Theme", "Inherits"))
        for (const auto& parent : split(*inherits, ',')) add(parent);
      // The first readable index.theme settles the parents, even when it names none; copies in
      // later bases are not consulted.
      break;
    }
  }
  add("hicolor");
  return out;
}

// A size folder's pixel size ("64x64", "64x64@2" and "scalable" as 0), or nothing.
std::optional<int> folder_size(const std::string& name) {
  if (name == "scalable") return 0;
  // Only the digits before the first 'x' count, so "64x64@2" gives 64. "index.theme" has an 'x'
  // too, but the letters before it make it nothing.
  const auto x = name.find('x');
  if (x == std::string::npos || x == 0) return std::nullopt;
  int n = 0;
  for (std::size_t i = 0; i < x; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
    // Checked after each digit, so a long run of digits is refused before `n` can overflow.
    if (n > 4096) return std::nullopt;
  }
  return n;
}

// How well a size fits 64 pixels, lower is better: exact, then scalable, then larger ones
// (nearest first), then smaller ones (largest first).
int fit_rank(int size) {
  if (size == kIconSize) return 0;
  if (size == 0) return 1;
  if (size > kIconSize) return 2 + (size - kIconSize);
  // The offset keeps smaller sizes behind all larger ones: 4096, the largest folder_size accepts,
  // ranks 4034. A 128 folder ranks 66, a 256 one 194, and a 48 one 10016.
  return 10000 + (kIconSize - size);
}

// Expects files at size/category/name, such as "48x48/apps/name.png"; first-level folders without
// a size in their name are skipped. All matches are ranked before one is returned, since directory
// order is unspecified.
std::optional<fs::path> in_theme(const fs::path& theme_dir, const std::string& icon) {
  std::error_code ec;
  std::optional<fs::path> best;
  int best_rank = 0;
  // The error_code forms make a missing theme folder end the walk with no result, not an
  // exception.
  for (auto size = fs::directory_iterator(theme_dir, ec); !ec && size != fs::directory_iterator();
       size.increment(ec)) {
    const auto px = folder_size(size->path().filename().string());
    if (!px) continue;
    // Separate from `ec`, so a size folder that cannot be read ends only its own walk.
    std::error_code inner;
    for (auto cat = fs::directory_iterator(size->path(), inner);
         !inner && cat != fs::directory_iterator(); cat.increment(inner)) {
      for (const char* ext : {".png", ".svg"}) {
        const auto file = cat->path() / (icon + ext);
        if (!image_file(file)) continue;
        // An SVG scales freely, so in "48x48" it counts as scalable and ranks 1, ahead of a
        // 128-pixel PNG at 66. In "64x64" it keeps the exact rank 0.
        const int rank = fit_rank(std::string(ext) == ".svg" && *px != kIconSize ? 0 : *px);
        // Strictly lower only: on a tie the earlier file stays, which favours the PNG over an SVG
        // of the same name in a 64-pixel folder.
        if (!best || rank < best_rank) {
          best = file;
          best_rank = rank;
        }
      }
    }
  }
  return best;
}

std::string png_base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// Compares seconds first and nanoseconds only when they match. Equal times count as fresh.
bool not_older(const struct stat& png, const struct stat& src) {
  if (png.st_mtim.tv_sec != src.st_mtim.tv_sec) return png.st_mtim.tv_sec > src.st_mtim.tv_sec;
  return png.st_mtim.tv_nsec >= src.st_mtim.tv_nsec;
}

bool init_vips() {
  // A function-local static runs the start once, even with several threads calling; a failure is
  // remembered and not retried.
  static const bool ok = VIPS_INIT("vorrel") == 0;
  return ok;
}

// The source scaled to fit 64×64 (an SVG is rendered at that size), written as PNG.
bool scale_to_png(const fs::path& source, const fs::path& png) {
  if (!init_vips()) return false;
  VipsImage* out = nullptr;
  // Width and height form a box and the proportions are kept: a 128×64 source becomes 64×32.
  if (vips_thumbnail(source.c_str(), &out, kIconSize, "height", kIconSize, nullptr) != 0) {
    // libvips gathers messages in an error buffer; clearing it keeps this failure out of later
    // reports.
    vips_error_clear();
    return false;
  }
  // Created once the thumbnail exists, this drops the image reference on each later return.
  const std::unique_ptr<VipsImage, decltype(&g_object_unref)> held(out, &g_object_unref);
  // The PNG is written under a side name and then renamed, so a failed save does not leave a
  // partial file under the cache name. pngsave sets the format itself, so the ".tmp" suffix does
  // not matter.
  const auto temp = png.string() + ".tmp";
  if (vips_pngsave(out, temp.c_str(), nullptr) != 0) {
    vips_error_clear();
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  std::error_code ec;
  fs::rename(temp, png, ec);
  return !ec;
}

}  // namespace

std::vector<fs::path> xdg_data_dirs() {
  std::vector<fs::path> out;
  if (auto home = platform::paths::user_data_dir()) out.push_back(*home);
  auto dirs = env_text("XDG_DATA_DIRS");
  // An empty variable is treated like an unset one. Relative entries are dropped below, as the XDG
  // rules ask.
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (const auto& d : split(dirs, ':'))
    if (fs::path(d).is_absolute()) out.emplace_back(d);
  return out;
}

std::vector<std::string> desktop_entry_names(std::string_view id) {
  static const std::map<std::string_view, std::vector<std::string>> names = {
      {"code", {"code.desktop", "com.visualstudio.code.desktop", "visual-studio-code.desktop"}},
      {"cursor", {"cursor.desktop", "co.anysphere.cursor.desktop"}},
      {"codium", {"codium.desktop", "com.vscodium.codium.desktop"}},
      {"windsurf", {"windsurf.desktop"}},
      {"zed", {"dev.zed.Zed.desktop", "zed.desktop"}},
      {"sublime", {"sublime_text.desktop", "com.sublimetext.three.desktop"}},
      {"idea",
       {"jetbrains-idea.desktop", "jetbrains-idea-ce.desktop",
        "com.jetbrains.IntelliJ-IDEA-Ultimate.desktop",
        "com.jetbrains.IntelliJ-IDEA-Community.desktop"}},
      {"terminal",
       {"org.gnome.Terminal.desktop", "org.gnome.Console.desktop", "org.kde.konsole.desktop",
        "xfce4-terminal.desktop", "debian-x-terminal-emulator.desktop"}},
      {"warp", {"dev.warp.Warp.desktop", "warp-terminal.desktop"}},
      {"alacritty", {"Alacritty.desktop", "alacritty.desktop"}},
      {"kitty", {"kitty.desktop"}},
      {"wezterm", {"org.wezfurlong.wezterm.desktop", "wezterm.desktop"}},
      {"github-desktop", {"github-desktop.desktop", "io.github.shiftey.Desktop.desktop"}},
      {"finder",
       {"org.gnome.Nautilus.desktop", "nautilus.desktop", "org.kde.dolphin.desktop",
        "thunar.desktop", "nemo.desktop", "caja.desktop", "pcmanfm.desktop", "pcmanfm-qt.desktop"}},
  };
  // An id outside the table still gets one guess: "foo" gives "foo.desktop".
  if (auto it = names.find(id); it != names.end()) return it->second;
  return {std::string(id) + ".desktop"};
}

std::optional<std::string> desktop_entry_icon(std::string_view id) {
  const auto dirs = xdg_data_dirs();
  // Names are the outer loop, so an earlier name in a system folder beats a later name in the
  // user's folder. An entry that does not load or has no icon lets the search go on.
  for (const auto& name : desktop_entry_names(id))
    for (const auto& dir : dirs) {
      const auto entry = dir / "applications" / name;
      if (!is_regular_file_at(entry)) continue;
      KeyFile kf;
      if (!kf.load(entry)) continue;
      if (auto icon = kf.get("Desktop Entry", "Icon"); icon && !icon->empty()) return icon;
    }
  return std::nullopt;
}

std::optional<fs::path> resolve_icon(std::string_view icon) {
  const fs::path as_path{std::string(icon)};
  if (as_path.is_absolute()) {
    // An absolute path that is not a usable image ends the lookup; the themes are not tried for
    // it.
    if (image_file(as_path)) return as_path;
    return std::nullopt;
  }
  // A name with '/' is refused, so what is appended to the theme folders is a single file name.
  if (icon.empty() || icon.find('/') != std::string_view::npos) return std::nullopt;
  const std::string name(icon);
  const auto bases = icon_bases();
  // The first theme and base holding the icon at all wins, even if a later one has a closer size;
  // in_theme compares sizes only within one folder.
  for (const auto& theme : theme_chain(bases))
    for (const auto& base : bases)
      if (auto found = in_theme(base / theme, name)) return found;
  // Reached when no theme has the icon. This folder is flat, so no size is compared and PNG is
  // tried before SVG.
  for (const auto& d : xdg_data_dirs())
    for (const char* ext : {".png", ".svg"})
      if (const auto file = d / "pixmaps" / (name + ext); image_file(file)) return file;
  return std::nullopt;
}

std::optional<std::string> cached_png_data_url(
    std::string_view id, const fs::path& source,
    const std::function<bool(const fs::path&, const fs::path&)>& convert) {
  struct stat src {};
  // Checked first because the source's time decides reuse; without the source even an existing
  // cached PNG is not served.
  if (!is_regular_file_at(source, &src)) return std::nullopt;
  (void)store::ensure_data_dirs();
  const fs::path dir = store::app_data_root() / "cache" / "app-icons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path png = dir / (std::string(id) + ".png");
  struct stat out {};
  const bool reusable = is_regular_file_at(png, &out) && not_older(out, src) && out.st_size >= 64;
  // The converter runs only when the cache cannot be reused. Its `true` is not enough: a regular
  // file must then exist at `png`.
  if (!reusable && (!convert(source, png) || !is_regular_file_at(png))) return std::nullopt;
  auto fd = core::fs::open_no_links(png, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto bytes = core::fs::read_up_to(fd->get(), 16 * 1024 * 1024);
  if (!bytes || bytes->empty()) return std::nullopt;
  return "data:image/png;base64," + png_base64(*bytes);
}

std::optional<std::string> image_to_png_data_url(std::string_view id, const fs::path& source) {
  return cached_png_data_url(id, source, scale_to_png);
}

std::optional<std::string> desktop_icon_data_url(std::string_view id) {
  // "system" is no application with a desktop entry, so its icon name goes straight to the theme
  // lookup.
  const auto icon = id == "system" ? std::optional<std::string>("application-x-executable")
                                   : desktop_entry_icon(id);
  if (!icon) return std::nullopt;
  const auto file = resolve_icon(*icon);
  if (!file) return std::nullopt;
  return image_to_png_data_url(id, *file);
}

}  // namespace vorrel::editors
