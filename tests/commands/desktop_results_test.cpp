// The skin, wallpaper and pet commands, from the real commands on a pack baked from an upload and
// a catalogue of it on loopback: each succeeds in that state.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/standin_commands_fixture.hpp"

namespace vorrel::commands::desktop_result_tests {
namespace {

namespace fs = std::filesystem;
using namespace vorrel::commands::testing;

class DesktopResultsTest : public StandinCommandsTest {};

// One long sequence, because later steps need what earlier ones answered: the upload id leads to
// the pack, the pack to the inspect id and the saved preset's id, and the same pack to the
// catalogue and its source id.
TEST_F(DesktopResultsTest, SkinsWallpapersAndThePetInTurn) {
  // Granted before any command is handed a path: the export writes and the inspect reads below
  // this root.
  path_scope::grant_user_path(standin.root().string());
  const auto site = standin.root() / "site";
  fs::create_directories(site);
  // A pack with a wallpaper, baked from an upload as the page sends it.
  const Json upload = run("skin_staging_begin");
  // The id answered as `uploadId` goes back in as `stagingId`, here and in the export; the whole
  // image goes up in a single chunk.
  run("skin_staging_append", {{"stagingId", upload["uploadId"]}, {"chunkBase64", kPngBase64}});
  const Json manifest = {
      {"schemaVersion", 3},     {"name", "Ocean"},
      {"skin", "ocean"},        {"themePreference", "dark"},
      {"textColor", "#336699"}, {"wallpaper", {{"file", "assets/wallpaper.png"}, {"name", "Dot"}}}};
  const auto pack = site / "look.vorrelskin";
  const Json exported =
      run("skin_pack_export",
          {{"destPath", pack.string()}, {"stagingId", upload["uploadId"]}, {"manifest", manifest}});
  const Json inspected = run("skin_pack_inspect", {{"path", pack.string()}});
  const Json saved = run("skin_preset_save_from_inspect", {{"inspectId", inspected["id"]}});
  // A catalogue of that pack, served on loopback.
  std::ifstream packed(pack, std::ios::binary);
  // Read only after the export has written the pack, and in binary, so that the hash and size put
  // in the catalogue are those of the bytes the server hands out.
  const std::string bytes{std::istreambuf_iterator<char>(packed), {}};
  // Started before the catalogue is written, since the catalogue's links need the server's base
  // URL.
  vorrel::testing::FakeServer server{
      {.routes = {{"routes", {{{"pathPrefix", "/"}, {"dir", site.string()}}}}}}};
  standin.set_env("VORREL_APP_SKIN_TEST_ORIGINS", server.base_url());
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a later command asks for it; the catalogue and the wallpaper are written the same way.
  std::ofstream(site / "preview.png", std::ios::binary) << png();
  std::ofstream(site / "catalog.json") << Json{
      {"schemaVersion", 1},
      {"packs",
       {{{"id", "ocean"},
         {"name", "Ocean"},
         {"skin", "ocean"},
         {"hasWallpaper", true},
         {"downloadUrl", server.base_url() + "/look.vorrelskin"},
         {"previewUrl", server.base_url() + "/preview.png"},
         {"sha256", skin_pack::sha256_hex(bytes)},
         {"bytes", bytes.size()}}}}}.dump();
  const Json source = run("skin_sources_add", {{"url", server.base_url() + "/catalog.json"}});
  const Json pack_of_source = {{"sourceId", source["id"]}, {"packId", "ocean"}};
  // Put once but asked for twice in the list below, so the second `skin_import_take_pending` runs
  // after the first has already taken its answer.
  pending_skin->put(skin_deeplink::FileImport{pack.string()});
  const auto wallpaper = standin.data_root() / "wallpapers" / "mine" / "w.png";
  fs::create_directories(wallpaper.parent_path());
  std::ofstream(wallpaper, std::ios::binary) << png();
  // The focus and the task are pushed before the list runs, so `pet_get_focus` and `pet_get_tasks`
  // are asked after something was stored for session `s-1`.
  run("pet_push_focus", {{"focus",
                          {{"kind", "session"},
                           {"sessionId", "s-1"},
                           {"rank", 1},
                           {"updatedAt", 5},
                           {"composing", false}}}});
  run("pet_push_tasks", {{"tasks",
                          {{{"sessionId", "s-1"},
                            {"kind", "turn"},
                            {"phase", "running"},
                            {"progress", 0.5},
                            {"updatedAt", 5}}}}});

  // The whole list is built before its first call runs, so its arguments can use only ids already
  // answered above. The blank prompt and query must succeed too, not fail.
  for (const Call& c : std::vector<Call>{
           {"skin_preset_list"},
           {"skin_preset_materialize", {{"id", saved["id"]}}},
           {"skin_import_take_pending"},
           {"skin_import_take_pending"},
           {"skin_sources_list"},
           {"skin_undo_prepare"},
           {"skin_catalog_fetch", {{"sourceId", source["id"]}}},
           {"skin_catalog_preview_path", pack_of_source},
           {"skin_catalog_download", pack_of_source},
           {"skin_pack_fetch_url", {{"href", server.base_url() + "/look.vorrelskin"}}},
           {"wallpaper_library_list"},
           {"wallpaper_fetch_media", {{"url", wallpaper.string()}}},
           {"wallpaper_imagine", {{"prompt", " "}}},
           {"wallpaper_agora_search", {{"query", " "}}},
           {"list_system_font_families"},
           {"pet_get_focus"},
           {"pet_get_tasks"},
           {"pet_is_visible"},
           {"pet_overlay_policy"},
           {"pet_prefs_get"},
       })
    run(c);
}

}  // namespace
}  // namespace vorrel::commands::desktop_result_tests
