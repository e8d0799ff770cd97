// The pack reader against small hostile archives made at test time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "skins/pack_builder.hpp"
#include "skins/skin_pack.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_pack {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

class SkinPackReaderTest : public ::testing::Test {
 protected:
  testing::StandinEnv env;
  fs::path inspect = store::skin_staging_inspect_dir();
  fs::path pack = env.root() / "pack.vorrelskin";

  // Returns the folder names below the inspect directory, which are the inspection ids. The order
  // of a directory listing is unspecified, so comparisons hold up as long as at most one folder is
  // expected.
  std::vector<std::string> inspections() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(inspect)) out.push_back(e.path().filename());
    return out;
  }
  // The digest is taken from whatever bytes are passed, while the manifest says PNG regardless. A
  // test can thus pass HTML to get a matching hash over wrong content, or other bytes to get a
  // wrong hash over a proper image.
  static std::string png_manifest(const std::string& bytes) {
    return testing::manifest_with({{"wallpaper",
                                    {{"file", "assets/wallpaper.png"},
                                     {"kind", "image"},
                                     {"mime", "image/png"},
                                     {"sha256", sha256_hex(bytes)}}}});
  }
};

TEST_F(SkinPackReaderTest, RefusesHostileArchivesBeforeWritingAnything) {
  const auto m = testing::manifest_with({});
  // One manifest and sixteen junk entries make seventeen. The junk would be skipped by name, so
  // the refusal shows that skipped entries count towards the limit too.
  std::vector<ZipEntry> seventeen;
  seventeen.push_back({"manifest.json", m});
  for (int i = 0; i < 16; ++i) seventeen.push_back({"__MACOSX/._junk" + std::to_string(i), "x"});
  // The optional ZipEntry values after the content are the compression method, the declared size
  // and the encryption flag. The two "big" rows store little data and declare one byte more than
  // 64 KiB (65,536) and 256 KiB (262,144), so it is the declared size that gets them refused.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"parent path", {{"../x", "x"}, {"manifest.json", m}}, "invalid_pack: unsafe zip path"},
      {"backslash parent", {{"a\\..\\b", "x"}}, "invalid_pack: unsafe zip path"},
      {"absolute", {{"/etc/x", "x"}}, "invalid_pack: unsafe zip path"},
      {"drive letter", {{"C:/x", "x"}}, "invalid_pack: unsafe zip path"},
      {"blank then slash", {{" /x", "x"}}, "invalid_pack: unsafe zip path"},
      {"too many entries", seventeen, "too_large: too many zip entries"},
      {"unknown entry",
       {{"manifest.json", m}, {"notes.txt", "x"}},
       "invalid_pack: unknown zip entry 'notes.txt'"},
      {"wrapped in a folder",
       {{"pack/manifest.json", m}},
       "invalid_pack: unknown zip entry 'pack/manifest.json'"},
      {"no manifest",
       {{"preview.jpg", testing::jpeg_signature_bytes()}},
       "invalid_pack: missing manifest.json"},
      {"encrypted",
       {{"manifest.json", m, 0, std::nullopt, true}},
       "invalid_pack: unsupported Zip archive: Password required to decrypt file"},
      {"bzip2",
       {{"manifest.json", m, 12}},
       "invalid_pack: unsupported compression Unsupported(12)"},
      {"duplicate",
       {{"manifest.json", m}, {"MANIFEST.json", m}},
       "invalid_pack: duplicate entry manifest.json"},
      {"big manifest", {{"manifest.json", m, 0, 65'537}}, "too_large: manifest.json too large"},
      {"big preview",
       {{"manifest.json", m}, {"preview.jpg", "x", 0, 262'145}},
       "too_large: preview.jpg too large"},
  };
  // A valid pack is read first so that an inspection exists. The lambda writes the archive while
  // the arguments are being evaluated, before the reader opens it.
  ASSERT_TRUE(read_pack_zip(([&] {
                              testing::write_zip(pack, {{"manifest.json", m}});
                              return pack;
                            })(),
                            inspect, "file"));
  const auto before = inspections();
  for (const auto& c : cases) {
    testing::write_zip(pack, c.entries);
    auto r = read_pack_zip(pack, inspect, "file");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // Comparing with a non-empty list catches two mistakes at once: a refused pack that leaves a
    // new folder, and one that clears the earlier inspection before it has been checked.
    EXPECT_EQ(inspections(), before) << c.what << ": the previous inspection stays";
  }
}

TEST_F(SkinPackReaderTest, AnArchiveOneByteOverTheLimitIsRefusedByItsSize) {
  {
    const int fd = ::open(pack.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 201 MiB is 201 × 1,048,576 = 210,763,776 bytes, and this is one more. Extending the file
    // with ftruncate gives it that size without writing the data.
    ASSERT_EQ(::ftruncate(fd, 210'763'777), 0);  // sparse
    ::close(fd);
  }
  auto r = read_pack_zip(pack, inspect, "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too_large: zip file exceeds 201 MiB");
  // At exactly the limit the size rule lets the file through, and it then fails because a run of
  // zeros is no zip archive. The changed error prefix is what tells the two stages apart.
  ASSERT_EQ(::truncate(pack.c_str(), 210'763'776), 0);
  r = read_pack_zip(pack, inspect, "file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid_pack: ")) << r.error();  // past the size rule
  EXPECT_FALSE(read_pack_zip(env.root() / "missing.vorrelskin", inspect, "file").error().empty());
}

TEST_F(SkinPackReaderTest, AMacPackReadsLikeItsPlainTwinAndKeepsOnlyTheNewestInspection) {
  const auto png = testing::png_signature_bytes();
  // The entries cover what an archive made on a Mac may bring: resource-fork and .DS_Store junk,
  // mixed case, a leading "./" and an explicit folder entry.
  testing::write_zip(pack, {{"__MACOSX/._manifest.json", "junk"},
                            {".DS_Store", "junk"},
                            {"Manifest.JSON", png_manifest(png)},
                            {"./preview.jpg", testing::jpeg_signature_bytes()},
                            {"assets/", "", 0},
                            {"assets/Wallpaper.PNG", png, 0}});
  auto first = read_pack_zip(pack, inspect, "deeplink");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->source, "deeplink");
  EXPECT_EQ(first->name, "Ocean");
  ASSERT_TRUE(first->wallpaper);
  // The path uses the normalised lower-case name although the archive stores Wallpaper.PNG, so
  // what lands on disk follows the checked name and not the archive's spelling.
  EXPECT_EQ(first->wallpaper->path, (inspect / first->id / "assets/wallpaper.png").string());
  EXPECT_EQ(first->wallpaper->bytes, png.size());
  EXPECT_EQ(*first->preview_path, (inspect / first->id / "preview.jpg").string());
  EXPECT_TRUE(fs::exists(inspect / first->id / "manifest.json"));
  EXPECT_FALSE(fs::exists(inspect / first->id / ".ds_store"));

  auto second = read_pack_zip(pack, inspect, "file");
  ASSERT_TRUE(second);
  // Reading the second pack removes the first inspection's folder, so paths taken from the first
  // result no longer point to files after this call.
  EXPECT_EQ(inspections(), std::vector<std::string>{second->id});
  EXPECT_EQ(current_inspect_id(), second->id);
}

TEST_F(SkinPackReaderTest, ContentThatLiesAboutItselfIsRefusedAndItsFolderRemoved) {
  const std::string html = "<html><script>alert(1)</script></html>";
  // 1 << 30 zero bytes, one gibibyte, in deflated form. The entry below declares 1024 bytes for
  // them, so a reader that believed the header would write far more than it had allowed for.
  const auto bomb = testing::deflated_zeros(1ULL << 30);
  // The checksum is the true one for the full gibibyte, so the false size is the entry's one lie.
  // It is built from 1024 rounds over a 1 MiB buffer (1024 × 1 MiB = 1 GiB) to avoid holding the
  // whole run in memory.
  const auto zeros_crc = [] {
    const std::string mib(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < 1024; ++i)
      crc = crc32(crc, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    return static_cast<std::uint32_t>(crc);
  }();
  // These packs have acceptable entry names, so they fail on content. Each asset row isolates one
  // check: the HTML has a matching digest and fails on its signature, while the "hash differs"
  // image has a proper signature and fails on its digest. Errors are compared by prefix because
  // some end in a parser's or library's own text.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::vector<testing::RawEntry> raw;
    std::string error_prefix;
  } cases[] = {
      {"a gigabyte declared as a kilobyte",
       {{"manifest.json", testing::manifest_with({})}},
       {{"preview.jpg", bomb, zeros_crc, 1024}},
       "invalid_pack: "},
      {"html as wallpaper.png",
       {{"manifest.json", png_manifest(html)}, {"assets/wallpaper.png", html}},
       {},
       "invalid_pack: wallpaper content does not match its extension"},
      {"svg as preview.jpg",
       {{"manifest.json", testing::manifest_with({})}, {"preview.jpg", "<svg/>"}},
       {},
       "invalid_pack: preview.jpg is not a JPEG image"},
      {"other asset than named",
       {{"manifest.json",
         testing::manifest_with({{"wallpaper",
                                  {{"file", "assets/wallpaper.jpg"},
                                   {"kind", "image"},
                                   {"mime", "image/jpeg"},
                                   {"sha256", sha256_hex(testing::png_signature_bytes())}}}})},
        {"assets/wallpaper.png", testing::png_signature_bytes()}},
       {},
       "invalid_pack: wallpaper file name mismatch"},
      {"hash differs",
       {{"manifest.json", png_manifest("other")},
        {"assets/wallpaper.png", testing::png_signature_bytes()}},
       {},
       "hash_mismatch: wallpaper sha256"},
      {"broken json", {{"manifest.json", "{"}}, {}, "invalid_pack: manifest json: "},
  };
  for (const auto& c : cases) {
    testing::write_zip(pack, c.entries, c.raw);
    auto r = read_pack_zip(pack, inspect, "file");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.what << ": " << r.error();
    if (std::string_view(c.what) != "broken json") {
      EXPECT_TRUE(inspections().empty()) << c.what << ": nothing stays on disk";
    }
  }
}

TEST(SkinEntryName, NormalisesAcceptsSkipsOrRefuses) {
  // There are three outcomes: an error, success holding nullopt for an entry to skip, and success
  // holding the normalised name. Of the two folder entries with a trailing slash, "assets/" is
  // kept and "docs/" is skipped, whereas a file under assets with an unknown name is an error.
  struct Case {
    const char* stored;
    std::optional<std::string> accepted;  // nullopt: skipped
    bool error = false;
  } cases[] = {
      {"Manifest.JSON", "manifest.json"},
      {"./././preview.jpg", "preview.jpg"},
      {"assets/", "assets/"},
      {"ASSETS\\wallpaper.WebM", "assets/wallpaper.webm"},
      {"docs/", std::nullopt},
      {"x/.DS_Store", std::nullopt},
      {"__MACOSX", std::nullopt},
      {"assets/._wallpaper.png", std::nullopt},
      {"assets/extra.png", "", true},
      {"..", "", true},
  };
  for (const auto& c : cases) {
    auto r = check_entry_name(c.stored);
    if (c.error) {
      EXPECT_FALSE(r) << c.stored;
      // The accepted value of an error row is a filler and must not be compared.
      continue;
    }
    ASSERT_TRUE(r) << c.stored << ": " << r.error();
    EXPECT_EQ(*r, c.accepted) << c.stored;
  }
}

TEST_F(SkinPackReaderTest, APackThatIsNoRegularFileIsRefusedAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears, and this test has no
  // writer. A reader that opened the path before looking at its type would hang here.
  const fs::path fifo = env.root() / "pack-fifo.vorrelskin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, env.root() / "link.vorrelskin");
  fs::create_directories(env.root() / "folder.vorrelskin");
  // The link leads to the same FIFO, so the type has to be judged on the link's target. /dev/zero
  // would never reach an end of file.
  const std::vector<fs::path> paths = {fifo, env.root() / "link.vorrelskin",
                                       env.root() / "folder.vorrelskin", "/dev/zero"};
  for (const auto& path : paths) {
    // The read runs on its own thread so that a hang becomes a reported failure. The 30 seconds
    // are spent just when something is wrong.
    auto read =
        std::async(std::launch::async, [&] { return read_pack_zip(path, inspect, "file"); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader waited on " << path;
      // Opening the write end releases a reader blocked on the FIFO, and closing it gives that
      // reader an end of file, so get() below can return. O_NONBLOCK makes the open fail instead
      // of blocking when nobody is reading.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    auto r = read.get();
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "invalid_pack: not a regular file: " + path.string());
  }
  EXPECT_TRUE(inspections().empty());
}

}  // namespace
}  // namespace vorrel::skin_pack
