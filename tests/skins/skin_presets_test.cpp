// The preset library: the index file, the limit and concurrency of saves, rename and delete,
// materializing a preset, replacing one from an upload and its export.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "skins/pack_builder.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_presets.hpp"
#include "skins/skin_staging.hpp"
#include "skins/skin_undo.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_presets {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Creates missing parent folders and replaces an existing file. The temporary stream is closed at
// the end of its statement, so the bytes are written out before the function returns.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened yields an empty string and no error. Where the result goes into
// Json::parse, a missing file therefore shows up as a parse exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SkinPresetsTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  fs::path root() { return store::skin_presets_dir(); }
  // A preset folder of `id` holding a manifest (and whatever the test adds).
  fs::path preset(const std::string& id, Json manifest) {
    // This writes straight to disk and leaves the index alone. The folder becomes a listed preset
    // just when the index is rebuilt from the folders or when the test saves an entry for it.
    put(root() / id / "manifest.json", manifest.dump());
    return root() / id;
  }
  // Staging state lives in the process and outlasts a test, so it is reset on both sides. The
  // rename hook is global in the same way; left set, it would make replacements fail in later
  // tests.
  void SetUp() override { skin_staging::reset_for_tests(); }
  void TearDown() override {
    skin_staging::reset_for_tests();
    set_replace_rename_for_tests(nullptr);
  }
};

// The smallest manifest these tests use, without a wallpaper. Tests copy it and add or change
// keys, and "Ocean" serves as the mark of unchanged content.
Json ocean() {
  return {{"schemaVersion", 1}, {"name", "Ocean"}, {"skin", "ocean"}, {"scrim", 40}};
}

TEST(SkinPresetIndex, OnlyAStrictSchemaOneFileIsTrusted) {
  const std::string entry =
      R"({"id":"a","name":"A","skin":"ocean","scrim":40,"hasWallpaper":false})";
  // The first row is the valid baseline, and the others depart from it: another schema version,
  // trailing text, a key given twice at the top or inside an entry, a missing field, a missing
  // list. The scrim of 3000000000 is above 2,147,483,647, the largest 32-bit signed integer.
  struct Case {
    std::string text;
    bool trusted;
  } cases[] = {
      {R"({"schemaVersion":1,"presets":[)" + entry + "]}", true},
      {R"({"schemaVersion":2,"presets":[)" + entry + "]}", false},
      {R"({"schemaVersion":1,"presets":[)" + entry + "]} x", false},
      {R"({"schemaVersion":1,"schemaVersion":1,"presets":[]})", false},
      {R"({"schemaVersion":1,"presets":[{"id":"a","name":"A","skin":"ocean","scrim":40}]})", false},
      {R"({"schemaVersion":1,"presets":[{"id":"a","name":"A","skin":"x","scrim":3000000000,"hasWallpaper":true}]})",
       false},
      {R"({"schemaVersion":1,"presets":[{"id":"a","id":"b","name":"A","skin":"x","scrim":1,"hasWallpaper":true}]})",
       false},
      {R"({"schemaVersion":1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_index(c.text).has_value(), c.trusted) << c.text;
  const auto read = parse_index(R"({"schemaVersion":1,"presets":[)" + entry + "]}");
  ASSERT_TRUE(read);
  // kind and bytes may be absent from an entry and then read as no value and zero, unlike
  // hasWallpaper, whose absence makes the file untrusted.
  EXPECT_EQ((*read)[0].kind, std::nullopt);
  EXPECT_EQ((*read)[0].bytes, 0U);
  // This pins the written text byte for byte, including the two-space indent and the lack of a
  // final newline.
  EXPECT_EQ(index_text({}), "{\n  \"schemaVersion\": 1,\n  \"presets\": []\n}");
  EXPECT_EQ(parse_index(index_text(*read)), read);
}

TEST_F(SkinPresetsTest, ADamagedIndexIsRebuiltFromTheFolders) {
  preset("p1", ocean());
  preset("before-last-apply", ocean());
  preset(".replace-tmp-p1", ocean());
  put(root() / "broken" / "manifest.json", "{not json");
  // Schema 2 makes the index untrusted, and that is what sets off the rebuild. Its empty list must
  // not be taken as an empty library.
  put(root() / "index.json", R"({"schemaVersion":2,"presets":[]})");
  const auto entries = load_index();
  // One of four folders survives: the undo snapshot's reserved id, the dot folder of an unfinished
  // replace and the folder with an unreadable manifest are all passed over.
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].id, "p1");
  EXPECT_EQ(entries[0].scrim, 40);
  EXPECT_EQ(entries[0].skin, "ocean");
  // The rebuilt list is also written back, so the file on disk is valid again after the load.
  EXPECT_TRUE(parse_index(slurp(root() / "index.json")).has_value());
}

TEST_F(SkinPresetsTest, TheFiftiethSaveIsTheLast) {
  const auto source = preset("source", ocean());
  std::vector<PresetIndexEntry> many;
  // These 49 entries have no folders behind them. A valid index is taken at its word, which lets
  // the test come within one of the limit without creating real presets.
  for (int i = 0; i < 49; ++i) many.push_back({.id = "p" + std::to_string(i), .name = "P"});
  ASSERT_TRUE(save_index(many));
  auto fiftieth = save_preset_from_folder(source);
  ASSERT_TRUE(fiftieth) << fiftieth.error();
  EXPECT_EQ(load_index().size(), 50U);
  // A new preset goes to the front of the list.
  EXPECT_EQ(load_index().front().id, fiftieth->id);
  // Counted after the fiftieth save and again after the refused one. The equal numbers show that
  // the refusal left no copied folder behind; the source folder lies in the same directory and is
  // part of both counts.
  const auto folders = std::distance(fs::directory_iterator(root()), fs::directory_iterator());
  EXPECT_EQ(save_preset_from_folder(source).error(), "preset_limit: 50 presets");
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), folders);
}

TEST_F(SkinPresetsTest, TwoSavesAtOnceAreBothListed) {
  const auto source = preset("source", ocean());
  // Writing an empty index first matters: without a valid one, loading would rebuild it from the
  // folders and list "source" as a preset too, spoiling the count of two.
  ASSERT_TRUE(save_index({}));
  std::thread a([&] { ASSERT_TRUE(save_preset_from_folder(source)); });
  std::thread b([&] { ASSERT_TRUE(save_preset_from_folder(source)); });
  a.join();
  b.join();
  // A save reads the list, adds its entry and writes the list back. If two such rounds overlapped
  // without a lock, the later write would drop the other's entry and leave one.
  EXPECT_EQ(load_index().size(), 2U);
}

TEST_F(SkinPresetsTest, RenameAndDeleteRefuseReservedIdsAndTrimNames) {
  preset("before-last-apply", ocean());
  // before-last-apply exists on disk at this point, so its refusal comes from the id and not from
  // a missing folder. "x/y" stands for ids that would reach into another directory.
  for (std::string id : {"before-last-apply", ".staging", "", "x/y"}) {
    EXPECT_EQ(rename(id, "New").error(), "not_found: reserved id") << id;
    EXPECT_EQ(remove(id).error(), "not_found: reserved id") << id;
  }
  EXPECT_TRUE(fs::exists(root() / "before-last-apply" / "manifest.json"));
  ASSERT_TRUE(save_index({}));
  auto saved = save_preset_from_folder(preset("src", ocean()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(rename(saved->id, " \t ").error(), "invalid_pack: name");
  EXPECT_EQ(rename(saved->id, std::string(81, 'a')).error(), "invalid_pack: name");
  std::string wide;
  // Eighty of these are 160 bytes in UTF-8 and still pass, while 81 plain letters fail, so the
  // limit of 80 counts characters and not bytes.
  for (int i = 0; i < 80; ++i) wide += "é";
  EXPECT_TRUE(rename(saved->id, wide));
  auto renamed = rename(saved->id, "  Deep sea\u3000");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Deep sea");
  // The name is kept in two places, the index and the preset's own manifest, and a rename has to
  // update both. Otherwise a rebuild from the folders would bring the old name back.
  EXPECT_EQ(Json::parse(slurp(root() / saved->id / "manifest.json"))["name"], "Deep sea");
  EXPECT_EQ(rename("src", "x").error(), "not_found: preset");  // folder there, not listed
  ASSERT_TRUE(remove(saved->id));
  EXPECT_FALSE(fs::exists(root() / saved->id));
  EXPECT_TRUE(load_index().empty());
}

TEST_F(SkinPresetsTest, MaterializeGivesALibraryBackedInspectionThatCannotBeSaved) {
  const std::string png("\x89PNG\r\n\x1a\n0000", 12);
  Json m = ocean();
  m["wallpaper"] = {{"file", "assets/wallpaper.png"},
                    {"kind", "image"},
                    {"mime", "image/png"},
                    {"sha256", skin_pack::sha256_hex(png)}};
  const auto folder = preset("p", m);
  // The file on disk is spelled differently from the manifest's name. The lookup ignores case, and
  // the path returned below keeps the spelling on disk.
  put(folder / "assets" / "Wallpaper.PNG", png);
  auto inspected = materialize("p");
  ASSERT_TRUE(inspected) << inspected.error();
  const auto inspected_json = core::records::to_json(*inspected);
  EXPECT_EQ(inspected_json["source"], "preset");
  // The path points into the library folder itself, not to a staged copy. That is what makes this
  // inspection library-backed.
  EXPECT_EQ(inspected_json["wallpaper"]["path"], (folder / "assets" / "Wallpaper.PNG").string());
  EXPECT_EQ(inspected_json["previewPath"], nullptr);
  const std::string id = inspected_json["id"];
  EXPECT_EQ(skin_pack::current_inspect_id(), id);
  EXPECT_EQ(save_from_inspect(id).error(), "invalid_pack: library-backed inspect cannot be saved");
  // The refused save leaves the inspection current, so it can still be used afterwards.
  EXPECT_EQ(skin_pack::current_inspect_id(), id);

  // With two wallpaper files in the folder the choice would be ambiguous, and materialize refuses
  // the preset even though the manifest names one of them.
  put(folder / "assets" / "wallpaper.webm", "x");
  EXPECT_EQ(materialize("p").error(), "invalid_pack: multiple wallpaper assets");
  EXPECT_EQ(materialize(".staging").error(), "not_found: reserved");
  // The undo id gets "not_found: preset" where .staging gets "reserved". It is a permitted id
  // whose folder does not exist yet, and the same call succeeds once the snapshot is committed.
  EXPECT_EQ(materialize("before-last-apply").error(), "not_found: preset");
  // The snapshot of an apply carries its wallpaper's digest, so Undo can materialize it.
  auto snapshot = skin_undo::prepare();
  ASSERT_TRUE(snapshot);
  // The order is prepare, append, commit: the wallpaper bytes are collected under the snapshot's
  // handle first, and commit then adds the manifest and puts the snapshot in place.
  ASSERT_TRUE(skin_undo::append(*snapshot, "iVBORw0KGgowMDAw"));  // a PNG signature and "0000"
  // This wallpaper block has no sha256, unlike the one built for "p" above, so the digest has to
  // come from the commit.
  Json before = ocean();
  before["wallpaper"] = {
      {"kind", "image"}, {"mime", "image/png"}, {"file", "assets/wallpaper.png"}};
  ASSERT_TRUE(skin_undo::commit(*snapshot, before));
  auto undo = materialize("before-last-apply");
  ASSERT_TRUE(undo) << undo.error();
  const auto undo_json = core::records::to_json(*undo);
  EXPECT_EQ(undo_json["wallpaper"]["path"],
            (root() / "before-last-apply" / "assets" / "wallpaper.png").string());
}

TEST_F(SkinPresetsTest, SaveFromUploadWritesTheWallpaperWithItsDigest) {
  ASSERT_TRUE(save_index({}));
  // The upload follows begin, append, then save by id, with the bytes passed as base64 text.
  auto id = skin_staging::begin();
  ASSERT_TRUE(id);
  ASSERT_TRUE(skin_staging::append(*id, "aGVsbG8="));  // "hello"
  Json m = ocean();
  // A newer schema number and a themePreference key are passed in on purpose: the stored manifest
  // must come out as schema 1 without that key.
  m["schemaVersion"] = 3;
  m["themePreference"] = "dark";
  m["wallpaper"] = {{"file", "wallpaper.MP4"}, {"kind", "video"}, {"mime", "video/mp4"}};
  auto saved = save_from_upload(*id, m);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->kind, "video");
  const auto written = Json::parse(slurp(root() / saved->id / "manifest.json"));
  EXPECT_EQ(written["schemaVersion"], 1);
  EXPECT_FALSE(written.contains("themePreference"));
  // The bare file name gains the assets/ prefix and keeps its upper-case extension, and the file
  // on disk is written under the same spelling.
  EXPECT_EQ(written["wallpaper"]["file"], "assets/wallpaper.MP4");
  EXPECT_EQ(written["wallpaper"]["sha256"], skin_pack::sha256_hex("hello"));
  EXPECT_EQ(slurp(root() / saved->id / "assets" / "wallpaper.MP4"), "hello");
  // No upload: the wallpaper goes.
  auto plain = save_from_upload("", m);
  ASSERT_TRUE(plain);
  // The manifest passed in still describes a wallpaper, but an empty upload id means there are no
  // bytes for it, so the saved preset must not claim one.
  EXPECT_FALSE(plain->has_wallpaper);
  EXPECT_TRUE(fs::is_empty(store::skin_staging_upload_dir()));
}

TEST_F(SkinPresetsTest, ReplaceKeepsThePlaceAndAFailedMoveKeepsTheOldPreset) {
  std::vector<PresetIndexEntry> list;
  for (const char* id : {"a", "b", "c"}) {
    preset(id, ocean());
    // entry_from_dir reads the folder's manifest into an index entry, so the index written below
    // agrees with the three folders.
    list.push_back(*entry_from_dir(root() / id, id));
  }
  ASSERT_TRUE(save_index(list));
  Json next = ocean();
  next["name"] = "Ember";
  next["skin"] = "ember";
  auto replaced = replace_from_upload("b", "", next);
  ASSERT_TRUE(replaced) << replaced.error();
  // Index 1 is where "b" stood between "a" and "c". A replacement done as delete and save would
  // have moved it to the front.
  EXPECT_EQ(load_index()[1].name, "Ember");
  EXPECT_EQ(replace_from_upload(".staging", "", next).error(), "not_found: reserved id");
  EXPECT_EQ(replace_from_upload("zz", "", next).error(), "not_found: preset");

  // From here on the hook reports failure for the moves a replace makes, as if the file system had
  // refused them. TearDown removes it again.
  set_replace_rename_for_tests([](const fs::path&, const fs::path&) { return false; });
  next["name"] = "Lost";
  EXPECT_TRUE(replace_from_upload("c", "", next).error().starts_with("invalid_pack: "));
  // The old manifest must still be in its place after the failure. The two checks below make sure
  // that neither the prepared new folder nor the one set aside stays behind.
  EXPECT_EQ(Json::parse(slurp(root() / "c" / "manifest.json"))["name"], "Ocean");
  EXPECT_FALSE(fs::exists(root() / ".replace-tmp-c"));
  EXPECT_FALSE(fs::exists(root() / ".replace-old-c"));
  EXPECT_TRUE(fs::is_empty(store::skin_staging_upload_dir()));
}

TEST_F(SkinPresetsTest, ListShowsThumbnailsAndTheUndo) {
  ASSERT_TRUE(save_index({}));
  auto saved = save_preset_from_folder(preset("src", ocean()));
  ASSERT_TRUE(saved);
  // Both files are added behind the back of manifest and index, so the thumbnail has to be found
  // by looking into the folder. The GIF is chosen over the video, whatever the case of its name.
  put(root() / saved->id / "assets" / "Wallpaper.GIF", "GIF89a");
  put(root() / saved->id / "assets" / "wallpaper.mp4", "x");
  auto listed = core::records::to_json(list());
  EXPECT_EQ(listed["presets"][0]["thumbPath"],
            (root() / saved->id / "assets" / "Wallpaper.GIF").string());
  // 4,294,967,296 bytes are 4 GiB, a value that needs more than 32 bits.
  EXPECT_EQ(listed["usage"]["budget"], 4294967296ULL);
  EXPECT_EQ(listed["usage"]["hasUndo"], false);
  // A directory is created under the manifest's name. The path exists but is no file, so it must
  // not count as an undo.
  fs::create_directories(root() / "before-last-apply" / "manifest.json");
  EXPECT_EQ(list().usage.has_undo, false);
  EXPECT_EQ(export_preset(".staging", env.home() / "x.vorrelskin").error(), "not_found: reserved");
}

TEST_F(SkinPresetsTest, ExportCarriesTheWallpaperTheReaderAcceptedUnderAnyCase) {
  ASSERT_TRUE(save_index({}));
  const std::string png = testing::png_signature_bytes();
  // The manifest keeps its mixed-case asset name, while the reader stores the extracted file under
  // a lower-case one. The export has to match the two regardless of case.
  const std::string manifest = testing::manifest_with({{"wallpaper",
                                                        {{"file", "Assets/Wallpaper.PNG"},
                                                         {"kind", "image"},
                                                         {"mime", "image/png"},
                                                         {"sha256", skin_pack::sha256_hex(png)}}}});
  const fs::path pack = env.root() / "mixed.vorrelskin";
  testing::write_zip(pack, {{"manifest.json", manifest}, {"Assets/Wallpaper.PNG", png, 0}});
  auto read = skin_pack::read_pack_zip(pack, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  auto saved = save_from_inspect(read->id);
  ASSERT_TRUE(saved) << saved.error();

  const fs::path dest = env.root() / "out" / "exported.vorrelskin";
  auto exported = export_preset(saved->id, dest);
  ASSERT_TRUE(exported) << exported.error();
  // Reading the export back is the real check: the pack has to pass the reader's own name,
  // signature and digest rules, and not merely exist.
  auto back = skin_pack::read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->wallpaper) << "the exported pack lost its wallpaper";
  EXPECT_EQ(slurp(back->wallpaper->path), png);

  // An asset the preset names but no longer holds fails the export by its name, writing nothing.
  for (const auto& e : fs::directory_iterator(root() / saved->id / "assets")) fs::remove(e.path());
  const fs::path lost = env.root() / "out" / "lost.vorrelskin";
  auto missing = export_preset(saved->id, lost);
  ASSERT_FALSE(missing);
  // The message uses the manifest's spelling of the asset, not the lower-case name the file had on
  // disk.
  EXPECT_EQ(missing.error(), "not_found: wallpaper asset missing: Assets/Wallpaper.PNG");
  EXPECT_FALSE(fs::exists(lost));
}

// A pack holding two wallpaper assets is read with the later one; the preset saved from that
// inspection holds only it, so that it can be applied later.
TEST_F(SkinPresetsTest, APackWithTwoWallpapersSavesAPresetThatCanBeApplied) {
  ASSERT_TRUE(save_index({}));
  const std::string png = testing::png_signature_bytes();
  const std::string jpg = testing::jpeg_signature_bytes();
  const std::string manifest = testing::manifest_with({{"wallpaper",
                                                        {{"file", "assets/wallpaper.jpg"},
                                                         {"kind", "image"},
                                                         {"mime", "image/jpeg"},
                                                         {"sha256", skin_pack::sha256_hex(jpg)}}}});
  const fs::path pack = env.root() / "two.vorrelskin";
  // The JPEG comes last and is the one the manifest names and hashes, so the PNG is the surplus
  // asset that the saved preset must not contain.
  testing::write_zip(pack, {{"manifest.json", manifest},
                            {"assets/wallpaper.png", png, 0},
                            {"assets/wallpaper.jpg", jpg, 0}});
  auto read = skin_pack::read_pack_zip(pack, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->wallpaper);
  EXPECT_EQ(slurp(read->wallpaper->path), jpg);
  auto saved = save_from_inspect(read->id);
  ASSERT_TRUE(saved) << saved.error();

  std::vector<std::string> assets;
  for (const auto& e : fs::directory_iterator(root() / saved->id / "assets"))
    assets.push_back(e.path().filename().string());
  EXPECT_EQ(assets, std::vector<std::string>{"wallpaper.jpg"});
  // materialize refuses a folder with two wallpaper files, so this call would fail if the PNG had
  // been copied along.
  auto applied = materialize(saved->id);
  ASSERT_TRUE(applied) << applied.error();
  const auto applied_json = core::records::to_json(*applied);
  EXPECT_EQ(slurp(applied_json["wallpaper"]["path"].get<std::string>()), jpg);
}

// True when some folder below `dir` (not `dir` itself) holds a file named `name`.
bool holds_file_named(const fs::path& dir, const std::string& name) {
  // The tree is being changed by another process during the walk, so entries may vanish at any
  // moment. The error_code forms turn that into an early false instead of an exception, and the
  // caller simply looks again.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return true;
  return false;
}

TEST_F(SkinPresetsTest, ASaveKilledMidwayLeavesNoPartialPresetAfterTheSweep) {
  ASSERT_TRUE(save_index({}));
  // The source lies outside the preset folder, so the search for the first copied file cannot
  // mistake it for the copy.
  const fs::path source = env.root() / "big-pack";
  put(source / "manifest.json", ocean().dump());
  const std::string chunk(1 << 20, 'w');
  // 48 files of 1 MiB make the copy long enough to be interrupted partway.
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; ++i) put(source / "assets" / ("part-" + std::to_string(i)), chunk);
  const auto whole = skin_disk::dir_size(source);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not run the fixture's teardown or the test
  // framework's exit code, which would act on folders the parent is still using.
  if (child == 0) {
    (void)save_preset_from_folder(source);
    ::_exit(0);
  }
  // The save is killed as soon as its copy has begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool begun = false;
  // The parent polls without a pause to catch the copy early; the 60-second deadline keeps a save
  // that never starts from hanging the test.
  while (!begun && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec))
      if (holds_file_named(it->path(), "manifest.json") || holds_file_named(it->path(), "part-0") ||
          holds_file_named(it->path(), "part-1"))
        begun = true;
  }
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it has ended before the folders are examined, and it also
  // collects the process. The assertion on begun comes afterwards so that a failure does not leave
  // a child running.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(begun) << "the save never started copying";

  // Every preset folder left in place is whole, and the sweep leaves nothing in staging.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root())) {
    // The index is a plain file and .staging may rightly hold a partial copy at this point, so
    // both are left out of the comparison.
    if (!e.is_directory() || e.path().filename() == ".staging") continue;
    // Depending on when the kill struck, there may be no preset folder or a finished one. Both are
    // fine, while a size other than the source's means that a copy became visible before it was
    // complete.
    EXPECT_EQ(skin_disk::dir_size(e.path()), whole) << "partial preset " << e.path();
  }
  sweep_staging();
  for (const char* name : {"inspect", "upload", "presets", "replace"})
    EXPECT_EQ(skin_disk::dir_size(root() / ".staging" / name), 0u) << name;
}

TEST_F(SkinPresetsTest, TheSweepEmptiesStagingAndPutsBackAPresetAReplaceSetAside) {
  put(store::skin_staging_inspect_dir() / "11111111-1111-4111-8111-111111111111" / "assets" /
          "wallpaper.mp4",
      std::string(4096, 'v'));
  // Besides inspections and uploads, the setup holds an undo folder that was never committed and
  // two folders set aside by a replace, one without and one with a successor in place.
  put(store::skin_staging_upload_dir() / "pack-x" / "manifest.json", "{}");
  put(root() / ".undo-tmp-abc" / "blob.bin", "x");
  put(root() / ".replace-old-kept" / "manifest.json", ocean().dump());  // the only copy
  preset("done", ocean());
  put(root() / ".replace-old-done" / "manifest.json", "{}");  // the new one took its place
  sweep_staging();
  EXPECT_TRUE(fs::is_empty(store::skin_staging_inspect_dir()));
  EXPECT_TRUE(fs::is_empty(store::skin_staging_upload_dir()));
  EXPECT_FALSE(fs::exists(root() / ".undo-tmp-abc"));
  // "kept" has no live folder, so the set-aside copy is renamed back and not deleted as a
  // leftover.
  EXPECT_EQ(Json::parse(slurp(root() / "kept" / "manifest.json"))["name"], "Ocean");
  EXPECT_FALSE(fs::exists(root() / ".replace-old-kept"));
  EXPECT_FALSE(fs::exists(root() / ".replace-old-done"));
  // The set-aside manifest was "{}", so finding "Ocean" here proves that the live preset was not
  // overwritten by the older copy.
  EXPECT_EQ(Json::parse(slurp(root() / "done" / "manifest.json"))["name"], "Ocean");
}

}  // namespace
}  // namespace vorrel::skin_presets
