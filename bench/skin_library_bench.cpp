// Cost of the skin library's listing paths: `skin_preset_list` over 50 presets (the most the
// library holds), and parsing a 200-pack catalog document with every URL checked. Prints the
// mean wall time of each, in a temporary data root.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "skins/skin_catalog.hpp"
#include "skins/skin_presets.hpp"
#include "store/data_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

template <class F>
double mean_ms(int rounds, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         rounds;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vorrel-skin-library-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ::setenv("VORREL_APP_HOME", (root / "data").c_str(), 1);

  // 50 presets, each with a manifest, a preview and a small wallpaper.
  std::vector<skin_presets::PresetIndexEntry> entries;
  for (int i = 0; i < 50; ++i) {
    const std::string id = "preset-" + std::to_string(i);
    const auto folder = store::skin_presets_dir() / id;
    fs::create_directories(folder / "assets");
    std::ofstream(folder / "manifest.json")
        << R"({"schemaVersion":1,"name":"Preset )" << i << R"(","skin":"ocean","scrim":40})";
    std::ofstream(folder / "preview.jpg") << std::string(20'000, 'j');
    std::ofstream(folder / "assets" / "wallpaper.png") << std::string(200'000, 'p');
    entries.push_back(*skin_presets::entry_from_dir(folder, id));
  }
  (void)skin_presets::save_index(entries);
  const double list_ms = mean_ms(50, [] { (void)skin_presets::list(); });
  std::printf("skin_preset_list, 50 presets: %.3f ms\n", list_ms);

  std::string doc = R"({"schemaVersion":1,"packs":[)";
  for (int i = 0; i < 200; ++i) {
    const std::string id = "pack-" + std::to_string(i);
    if (i) doc += ",";
    doc += R"({"id":")" + id + R"(","name":"Pack )" + std::to_string(i) +
           R"(","downloadUrl":"https://cat.example/p/)" + id +
           R"(.vorrelskin","previewUrl":"https://cat.example/v/)" + id + R"(.jpg","sha256":")" +
           std::string(64, 'a') + R"(","bytes":123456,"tags":["a","b"]})";
  }
  doc += "]}";
  const skin_net::UrlPolicy policy{skin_net::UrlPolicy::Mode::SameOrigin,
                                   "https://cat.example/catalog.json"};
  // A fixed public address: the figure is the parse and the checks, not the name lookups.
  const skin_net::Resolver resolve =
      [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"93.184.216.34"};
  };
  const double parse_ms =
      mean_ms(50, [&] { (void)skin_catalog::parse_catalog(doc, policy, resolve); });
  std::printf("catalog parse, 200 packs (%zu bytes): %.3f ms\n", doc.size(), parse_ms);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
