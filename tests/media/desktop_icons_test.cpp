// Editor icons on a freedesktop system, over a fixture data folder: the desktop entry's Icon is
// found in the current theme before hicolor, at the size that fits 64 pixels best, or taken as an
// absolute path; PNG and SVG both end as a cached 64×64 PNG that is reused until its source moves.
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "media/desktop_icons.hpp"
#include "media/editor_icons.hpp"
#include "media/media_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::editors {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
    "<rect width=\"16\" height=\"16\" fill=\"#c03\"/></svg>";

class DesktopIconsTest : public media_testing::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    share_ = base_ / "share";
    for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"})
      if (const char* v = ::getenv(name))
        saved_.emplace_back(name, std::string(v));
      else
        saved_.emplace_back(name, std::nullopt);
    vorrel::testing::set_env("XDG_DATA_DIRS", share_.c_str());
    vorrel::testing::set_env("XDG_DATA_HOME", (base_ / "user-share").c_str());
    vorrel::testing::set_env("XDG_CONFIG_HOME", (base_ / "config").c_str());
    vorrel::testing::set_env("HOME", (base_ / "home").c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        vorrel::testing::set_env(name.c_str(), value->c_str());
      else
        vorrel::testing::unset_env(name.c_str());
    MediaTest::TearDown();
  }
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void entry(const std::string& file, const std::string& icon) {
    put(share_ / "applications" / file,
        "[Desktop Entry]\nType=Application\nName=Tool\nName[de]=Werkzeug\nIcon=" + icon +
            "\nExec=tool %F\n");
  }
  // A real PNG: an SVG made into the cache's PNG by the code under test, copied away.
  std::string png_bytes() {
    const auto svg = base_ / "seed.svg";
    put(svg, kSvg);
    EXPECT_TRUE(image_to_png_data_url("seed", svg));
    return read_file(root() / "cache" / "app-icons" / "seed.png");
  }
  // Width and height from the PNG's header.
  static std::pair<int, int> png_size(const std::string& bytes) {
    auto be = [&](std::size_t at) {
      return (static_cast<unsigned char>(bytes[at]) << 24) |
             (static_cast<unsigned char>(bytes[at + 1]) << 16) |
             (static_cast<unsigned char>(bytes[at + 2]) << 8) |
             static_cast<unsigned char>(bytes[at + 3]);
    };
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    return {be(16), be(20)};
  }
  std::string cached(const std::string& id) {
    return read_file(root() / "cache" / "app-icons" / (id + ".png"));
  }

  fs::path share_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopIconsTest, TheEntrysIconIsFoundInTheThemesAtTheBestSize) {
  const auto png = png_bytes();
  entry("code.desktop", "vscode");
  put(share_ / "icons/hicolor/48x48/apps/vscode.png", png);
  put(share_ / "icons/hicolor/128x128/apps/vscode.png", png);
  put(share_ / "icons/hicolor/16x16/apps/vscode.png", png);
  EXPECT_EQ(resolve_icon("vscode"), share_ / "icons/hicolor/128x128/apps/vscode.png");
  put(share_ / "icons/hicolor/scalable/apps/vscode.svg", kSvg);
  EXPECT_EQ(resolve_icon("vscode"), share_ / "icons/hicolor/scalable/apps/vscode.svg");
  put(share_ / "icons/hicolor/64x64/apps/vscode.png", png);
  EXPECT_EQ(resolve_icon("vscode"), share_ / "icons/hicolor/64x64/apps/vscode.png");

  // The current theme, and the theme it inherits from, come before hicolor.
  put(base_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Desk\n");
  put(share_ / "icons/Desk/index.theme", "[Icon Theme]\nName=Desk\nInherits=Base,hicolor\n");
  put(share_ / "icons/Base/32x32/apps/vscode.png", png);
  EXPECT_EQ(resolve_icon("vscode"), share_ / "icons/Base/32x32/apps/vscode.png");
  put(share_ / "icons/Desk/256x256/apps/vscode.png", png);
  EXPECT_EQ(resolve_icon("vscode"), share_ / "icons/Desk/256x256/apps/vscode.png");

  EXPECT_EQ(desktop_entry_icon("code"), "vscode");
  const auto url = icon_data_url("code");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo")) << *url;
  EXPECT_EQ(png_size(cached("code")), std::make_pair(64, 64));
}

TEST_F(DesktopIconsTest, AbsolutePathsSvgAndTheTwoSpecialIcons) {
  put(base_ / "opt/kitty/kitty.svg", kSvg);
  entry("kitty.desktop", (base_ / "opt/kitty/kitty.svg").string());
  entry("zed.desktop", "/nowhere/zed.png");
  entry("org.gnome.Nautilus.desktop", "org.gnome.Nautilus");
  put(share_ / "icons/hicolor/scalable/apps/org.gnome.Nautilus.svg", kSvg);
  put(share_ / "icons/hicolor/scalable/mimetypes/application-x-executable.svg", kSvg);

  ASSERT_TRUE(icon_data_url("kitty"));
  EXPECT_EQ(png_size(cached("kitty")), std::make_pair(64, 64));
  EXPECT_FALSE(icon_data_url("zed")) << "a missing absolute icon is no icon";
  EXPECT_FALSE(icon_data_url("alacritty")) << "no desktop entry";
  ASSERT_TRUE(icon_data_url("finder"));
  EXPECT_EQ(png_size(cached("finder")), std::make_pair(64, 64));
  ASSERT_TRUE(icon_data_url("system"));
  EXPECT_EQ(png_size(cached("system")), std::make_pair(64, 64));
}

TEST_F(DesktopIconsTest, TheCachedPngIsReusedUntilItsSourceIsNewer) {
  const auto svg = base_ / "opt/tool.svg";
  put(svg, kSvg);
  ASSERT_TRUE(image_to_png_data_url("tool", svg));
  const auto png = root() / "cache" / "app-icons" / "tool.png";
  // A planted PNG newer than the source and long enough is what is answered.
  const std::string planted = "\x89PNG\r\n\x1a\n" + std::string(64, 'x');
  put(png, planted);
  EXPECT_EQ(cached("tool"), planted);
  ASSERT_TRUE(image_to_png_data_url("tool", svg));
  EXPECT_EQ(cached("tool"), planted);
  // Too short: made again.
  put(png, "\x89PNG");
  ASSERT_TRUE(image_to_png_data_url("tool", svg));
  EXPECT_EQ(png_size(cached("tool")), std::make_pair(64, 64));
  // A source touched after the PNG: made again.
  put(png, planted);
  const auto later = fs::last_write_time(png) + std::chrono::seconds(5);
  fs::last_write_time(svg, later);
  ASSERT_TRUE(image_to_png_data_url("tool", svg));
  EXPECT_EQ(png_size(cached("tool")), std::make_pair(64, 64));
}

}  // namespace
}  // namespace vorrel::editors
