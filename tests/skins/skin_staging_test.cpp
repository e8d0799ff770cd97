// Upload staging, the undo snapshot and the inspection abort.
#include <fstream>

#include <gtest/gtest.h>

#include "settings/path_scope.hpp"
#include "skins/skin_commands.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_staging.hpp"
#include "skins/skin_undo.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_staging {
namespace {

namespace fs = std::filesystem;

// Reads the raw bytes. A missing file gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The staging state belongs to the module and outlives a fixture, so it is cleared on both sides
// of a test: an upload left open would make the next begin() report busy. The path scope is reset
// too, as one test changes its roots and grants.
class SkinStagingTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  void SetUp() override { reset_for_tests(); }
  void TearDown() override {
    reset_for_tests();
    path_scope::reset_for_tests();
  }
};

TEST(SkinChunk, DecodesOnlyCanonicalBase64) {
  // Whitespace around the text is trimmed, but inside it is refused. QQ== and QR== would both give
  // the byte for "A"; R leaves a one among the bits that padding discards, so just the first is
  // canonical. Empty text is valid and decodes to no bytes.
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {{"  QUJD\n", "ABC"},
               {"QUJ", std::nullopt},
               {"QU JD", std::nullopt},
               {"QQ==", "A"},
               {"QR==", std::nullopt},
               {"QUI=", "AB"},
               {"", ""},
               {"QQ=A", std::nullopt},
               {"Q===", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(decode_chunk(c.text), c.want) << c.text;
}

TEST(SkinUploadExt, ComesFromTheManifestsWallpaperFile) {
  using J = nlohmann::json;
  // The extension is what follows the last dot, so clip.final.mp4 gives mp4, and a name without a
  // dot is returned whole. A file that is not text, a null wallpaper or a manifest that is no
  // object falls back to "bin".
  struct Case {
    J manifest;
    std::string want;
  } cases[] = {{{{"wallpaper", {{"file", "clip.final.mp4"}}}}, "mp4"},
               {{{"wallpaper", {{"file", "noext"}}}}, "noext"},
               {{{"wallpaper", {{"file", 5}}}}, "bin"},
               {{{"wallpaper", nullptr}}, "bin"},
               {"text", "bin"}};
  for (const auto& c : cases) EXPECT_EQ(wallpaper_file_ext(c.manifest), c.want) << c.manifest;
}

TEST_F(SkinStagingTest, TheBudgetCapsSkinDataAndKeepsFreeSpace) {
  // With unlimited free space, only the cap on skin data can refuse.
  skin_disk::set_free_space_query_for_tests(
      [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return UINT64_MAX; });
  // The cap itself still fits; one byte more does not. The 0 in the message below is the data
  // already stored, as the presets folder is still empty.
  EXPECT_TRUE(skin_disk::check_disk_budget(skin_disk::kSkinDataCap));
  EXPECT_EQ(skin_disk::check_disk_budget(skin_disk::kSkinDataCap + 1).error(),
            "disk_budget: skin data would exceed 4 GiB (0 + 4294967297)");
  EXPECT_FALSE(skin_disk::check_disk_budget(UINT64_MAX)) << "the sum saturates";
  skin_disk::set_free_space_query_for_tests(
      [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
        // Leaves ten bytes above the margin, so a request for 10 fits exactly. Asking for 11 needs
        // 268435467 bytes where 268435466 are free.
        return skin_disk::kFreeSpaceMargin + 10;
      });
  EXPECT_TRUE(skin_disk::check_disk_budget(10));
  EXPECT_EQ(skin_disk::check_disk_budget(11).error(),
            "disk_budget: volume free space 268435466 below needed 268435467");
  skin_disk::set_free_space_query_for_tests(
      [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
        return std::unexpected(std::string("no volume"));
      });
  EXPECT_TRUE(skin_disk::check_disk_budget(1u << 30)) << "an unknown volume is not refused";
  // Ends the override, which is held outside the fixture and would otherwise reach later tests.
  skin_disk::set_free_space_query_for_tests(nullptr);
  fs::create_directories(store::skin_presets_dir() / "p");
  std::ofstream(store::skin_presets_dir() / "p" / "f") << std::string(100, 'x');
  // A link is counted as itself, never as the folder it leads to.
  const auto sentinel = env.root() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "big") << std::string(1000, 'y');
  fs::create_symlink(sentinel, store::skin_presets_dir() / "link");
  // The 100 bytes of the plain file plus the length of the link's target text, which is a
  // symlink's own size. The 1000 bytes behind the link are not counted.
  EXPECT_EQ(skin_disk::skin_data_size(),
            100u + fs::read_symlink(store::skin_presets_dir() / "link").native().size());
  // Asked about a plain file, dir_size() gives zero, although the file holds 100 bytes.
  EXPECT_EQ(skin_disk::dir_size(store::skin_presets_dir() / "p" / "f"), 0u);
}

TEST_F(SkinStagingTest, OneUploadAtATimeWithinItsLimit) {
  auto id = begin();
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(is_uuid_form(*id));
  // There is a single upload slot, held from begin() until the upload is taken or discarded.
  EXPECT_EQ(begin().error(), "busy: an upload is already in progress");
  // append() returns the total so far, not the size of the chunk. After the bad chunk, an empty
  // one still reports 3, so nothing of the bad one was kept.
  EXPECT_EQ(append(*id, "  QUJD\n"), 3u);
  EXPECT_EQ(append(*id, "QUJ").error(), "invalid_pack: bad chunk base64");
  EXPECT_EQ(append(*id, ""), 3u);
  const auto blob = store::skin_staging_upload_dir() / *id / "blob.bin";
  // Stretches the file to one byte below the limit without sending 200 MiB. The next one-byte
  // chunk then reaches the limit exactly, which is allowed; another byte is refused and leaves the
  // file size as it was.
  fs::resize_file(blob, kMaxUploadBytes - 1);
  EXPECT_EQ(append(*id, "QQ=="), kMaxUploadBytes);
  EXPECT_EQ(append(*id, "QQ==").error(), "too_large: upload exceeds 200 MiB");
  EXPECT_EQ(fs::file_size(blob), kMaxUploadBytes);

  // Taking the upload ends it for append() and for a second take(), but the folder stays until
  // discard() removes it under the same id.
  ASSERT_TRUE(take(*id));
  EXPECT_EQ(append(*id, "QQ==").error(), "not_found: unknown upload staging id");
  EXPECT_EQ(take(*id).error(), "not_found: unknown upload staging id");
  ASSERT_TRUE(discard(*id));
  EXPECT_FALSE(fs::exists(blob.parent_path()));

  auto next = begin();
  ASSERT_TRUE(next);
  // Deleting the folder behind the module's back makes take() fail, yet it must still free the
  // slot, or no later upload could begin.
  fs::remove_all(store::skin_staging_upload_dir() / *next);
  EXPECT_EQ(take(*next).error(), "not_found: upload staging missing");
  EXPECT_TRUE(begin()) << "a taken upload, even a missing one, frees the slot";
}

TEST_F(SkinStagingTest, AbortTouchesOnlyFoldersOfIssuedIds) {
  const auto root = store::skin_staging_upload_dir();
  // This folder lies inside the staging root but its name was not issued by begin(), so being in
  // the right place is not enough to be deleted.
  fs::create_directories(root / "keep");
  fs::create_directories(root.parent_path() / "victim");
  // An absolute id would replace the whole path: it names a sentinel of this test only.
  const auto sentinel = env.root() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "file") << "x";
  // discard() reports success for ids it does not know, so the result says nothing; the folders
  // checked below show that nothing was touched.
  for (const std::string& id :
       {std::string(".."), std::string("../victim"), std::string("keep"), std::string(),
        sentinel.string(), (sentinel / ".." / "sentinel").string()})
    EXPECT_TRUE(discard(id)) << id;
  EXPECT_TRUE(fs::exists(root / "keep"));
  EXPECT_TRUE(fs::exists(root.parent_path() / "victim"));
  EXPECT_TRUE(fs::exists(sentinel / "file"));
  // The counterpart: an issued id does get its folder removed.
  auto id = begin();
  ASSERT_TRUE(id);
  ASSERT_TRUE(discard(*id));
  EXPECT_FALSE(fs::exists(root / *id));
}

TEST_F(SkinStagingTest, UndoCommitReplacesTheSnapshotAndRefusesForeignIds) {
  const auto presets = store::skin_presets_dir();
  auto first = skin_undo::prepare();
  ASSERT_TRUE(first);
  ASSERT_TRUE(skin_undo::append(*first, "QUJD"));
  // The appended bytes end up under the file name given in the manifest, and `themePreference` is
  // left out of the manifest written to the snapshot.
  ASSERT_TRUE(skin_undo::commit(*first, {{"name", "Before"},
                                         {"themePreference", "dark"},
                                         {"wallpaper", {{"file", "assets/wallpaper.webm"}}}}));
  const auto snap = presets / "before-last-apply";
  EXPECT_EQ(slurp(snap / "assets" / "wallpaper.webm"), "ABC");
  auto written = nlohmann::json::parse(slurp(snap / "manifest.json"));
  EXPECT_FALSE(written.contains("themePreference"));

  auto second = skin_undo::prepare();
  ASSERT_TRUE(second);
  // A manifest that is mere text is accepted and stored as JSON, quotes included. The snapshot
  // folder is replaced as a whole, so the first one's wallpaper goes even though this commit
  // brings none.
  ASSERT_TRUE(skin_undo::commit(*second, "just text"));
  EXPECT_FALSE(fs::exists(snap / "assets" / "wallpaper.webm")) << "nothing of the older one";
  EXPECT_EQ(slurp(snap / "manifest.json"), "\"just text\"");

  auto third = skin_undo::prepare();
  ASSERT_TRUE(third);
  std::string upper = *third;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // A path, the open id in capitals and an id already committed: all unknown to append() and
  // commit(), while abort() treats an unknown id as already done.
  for (const std::string& id : {std::string("../x"), upper, *first}) {
    EXPECT_EQ(skin_undo::append(id, "QQ==").error(), "not_found: undo tmp") << id;
    EXPECT_EQ(skin_undo::commit(id, nlohmann::json::object()).error(), "not_found: undo tmp") << id;
    EXPECT_TRUE(skin_undo::abort(id)) << id;
  }
  // The complaint is about the chunk and not the id, so the calls with foreign ids left the third
  // one open.
  EXPECT_EQ(skin_undo::append(*third, "QU JD").error(), "invalid_pack: bad chunk");
  ASSERT_TRUE(skin_undo::abort(*third));
  for (const auto& e : fs::directory_iterator(presets))
    EXPECT_FALSE(e.path().filename().string().starts_with(".undo-tmp-")) << e.path();
}

TEST_F(SkinStagingTest, InspectAndExportNameOnlyAllowedPaths) {
  // The temporary folder is an allowed root: it moves below this test's root, so that a folder
  // beside it stands for a place outside every root while staying this test's own.
  const auto tmp = env.root() / "tmp";
  fs::create_directories(tmp);
  // The variable has to be set before the path scope is reset, so that the roots are worked out
  // from the new folder.
  env.set_env("TMPDIR", tmp.string());
  path_scope::reset_for_tests();
  const auto elsewhere = env.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The file exists, so the refusal below is about where it lies and not about a missing file.
  const auto outside = env.write_file("elsewhere/hostname", "box\n").string();
  EXPECT_EQ(skin_commands::pack_inspect({outside}).error(),
            "not_found: path not allowed: outside trusted project or app data roots");
  const auto refused = elsewhere / "x.vorrelskin";
  EXPECT_EQ(
      skin_commands::pack_export({refused.string(), std::nullopt, nlohmann::ordered_json::object()})
          .error(),
      "not_found: path not allowed: outside trusted project or app data roots");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(skin_commands::inspect_abort({"../.."}), commands::Json(nullptr));

  // A destination the save dialog granted may be written, though it did not exist yet.
  const fs::path picked = elsewhere / "picked";
  fs::create_directories(picked);
  const auto dest = picked / "look.vorrelskin";
  const nlohmann::ordered_json manifest = {{"schemaVersion", 1}, {"name", "Mine"}};
  // The same call is made before and after the grant, so the grant is what makes the difference.
  EXPECT_FALSE(skin_commands::pack_export({dest.string(), std::nullopt, manifest}));
  path_scope::grant_user_path(dest.string());
  auto exported = skin_commands::pack_export({dest.string(), std::nullopt, manifest});
  EXPECT_TRUE(exported) << exported.error();
  EXPECT_TRUE(fs::exists(dest));
  // The staging folder for inspections outlives the abort with "../.." above, which would lead out
  // of it if it were joined to the path.
  EXPECT_TRUE(fs::exists(store::skin_staging_inspect_dir()));
}

}  // namespace
}  // namespace vorrel::skin_staging
