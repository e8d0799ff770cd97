/*
 * Checks how a file is turned into a preview record: its extension gives a kind and a mime type,
 * and these with the size and the bytes decide between inline text, a stream flag and an error
 * text. The first tests call the name helpers alone; the others mostly write real files in the
 * test's own folder and read them back through read_file_for_preview. A format that cannot be
 * shown is a successful record with `error` set, while a failed result means that the file could
 * not be read.
 */
#include "files/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace vorrel::files {
namespace {

namespace fs = std::filesystem;

class PreviewTest : public store::testing::DataRootTest {
 protected:
  fs::path dir() const { return root().parent_path(); }

  fs::path make(const std::string& name, const std::string& bytes) {
    write_file(dir() / name, bytes);
    return dir() / name;
  }
  // A sparse file of the given length (no bytes are written).
  fs::path sized(const std::string& name, std::uintmax_t length) {
    // resize_file can only lengthen a file that exists. The added length reads as zero bytes, so
    // this suits tests that look at the size.
    write_file(dir() / name, "");
    fs::resize_file(dir() / name, length);
    return dir() / name;
  }
  FileReadResult read(const fs::path& path) {
    auto got = read_file_for_preview(path, path.filename().string());
    EXPECT_TRUE(got) << got.error();
    // On failure the test is marked as failed and gets an empty record, so its other checks still
    // run. Tests that expect a failure call read_file_for_preview themselves.
    return got.value_or(FileReadResult{});
  }
};

struct KindCase {
  std::string name;
  std::string kind;
  std::string mime;
};

TEST(PreviewKinds, ExtensionDecidesKindAndMime) {
  // A leading dot starts no extension, so .env is plain text while prod.env is a config; in the
  // same way Makefile is text and x.makefile is code.
  const KindCase cases[] = {
      {"photo.PNG", "image", "image/png"},
      {"a.jpeg", "image", "image/jpeg"},
      {"clip.mkv", "video", "application/octet-stream"},
      {"clip.mov", "video", "video/quicktime"},
      {"song.flac", "audio", "application/octet-stream"},
      {"song.mp3", "audio", "audio/mpeg"},
      {".env", "text", "text/plain"},
      {"Makefile", "text", "text/plain"},
      {".gitignore", "text", "text/plain"},
      {"prod.env", "config", "text/plain"},
      {"x.makefile", "code", "text/plain"},
      {"a.gitignore", "text", "text/plain"},
      {"main.rs", "code", "text/plain"},
      {"notes.MDX", "markdown", "text/markdown"},
      {"t.tsv", "csv", "text/tab-separated-values"},
      {"t.csv", "csv", "text/csv"},
      {"c.jsonc", "json", "application/json"},
      {"deck.odp", "odf", "application/vnd.oasis.opendocument.presentation"},
      {"sheet.xlsm", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"backup.tar.gz", "archive", "application/octet-stream"},
      {"font.woff2", "font", "application/octet-stream"},
      {"report.doc", "office_legacy", "application/octet-stream"},
      {"trailing.", "text", "text/plain"},
      {"..", "text", "text/plain"},
  };
  for (const auto& c : cases) {
    const std::string ext = file_extension(c.name);
    EXPECT_EQ(preview_kind(ext), c.kind) << c.name;
    EXPECT_EQ(preview_mime(preview_kind(ext), ext), c.mime) << c.name;
  }
}

TEST(PreviewKinds, ExtensionIsLowercasedByUnicodeRules) {
  EXPECT_EQ(file_extension("R\u00c9SUM\u00c9.\u00c0BC"), "\u00e0bc");
  EXPECT_EQ(file_extension("x.\u00c9PNG"), "\u00e9png");
  EXPECT_EQ(file_extension("x.\xff"), "");  // not UTF-8: no extension
}

TEST(PreviewKinds, FinalComponentIgnoresDotsAndRoots) {
  EXPECT_EQ(final_component_name("/a/b.txt"), "b.txt");
  EXPECT_EQ(final_component_name("/a/b/."), "b");
  EXPECT_EQ(final_component_name("/a/.."), std::nullopt);
  EXPECT_EQ(final_component_name("/"), std::nullopt);
}

TEST_F(PreviewTest, RecordKeepsItsKeyOrderAndNulls) {
  auto got = read(make("photo.PNG", "\x89PNG"));
  const Json j = core::records::to_json(got);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Json has to keep insertion order for this to hold; with sorted keys absolutePath would come
  // first.
  EXPECT_EQ(keys, (std::vector<std::string>{"relativePath", "name", "absolutePath", "size", "kind",
                                            "mime", "text", "base64", "stream", "truncated",
                                            "lossy", "error", "mtimeMs"}));
  EXPECT_EQ(j["kind"], "image");
  EXPECT_TRUE(j["stream"].get<bool>());
  EXPECT_TRUE(j["text"].is_null());
  EXPECT_TRUE(j["base64"].is_null());
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["absolutePath"], (dir() / "photo.PNG").string());
  EXPECT_EQ(j["mtimeMs"], file_mtime_ms(dir() / "photo.PNG"));
}

TEST_F(PreviewTest, RefusalsAreAnswersWithAReason) {
  auto archive = read(make("backup.tar.gz", "x"));
  EXPECT_EQ(archive.kind, "archive");
  EXPECT_EQ(archive.error, "no inline preview for this format");
  EXPECT_FALSE(archive.stream);

  auto legacy = read(make("report.doc", "x"));
  // For the same extension preview_kind answers office_legacy; the finished record says binary
  // instead.
  EXPECT_EQ(legacy.kind, "binary");
  EXPECT_EQ(legacy.mime, "application/octet-stream");
  EXPECT_EQ(legacy.error,
            "legacy .doc/.xls/.ppt is not supported \u2014 save as .docx/.xlsx/.pptx to preview");
  EXPECT_EQ(legacy.text, std::nullopt);
}

TEST_F(PreviewTest, BinaryThresholdIsOneNulInFifty) {
  std::string two(100, 'a'), three(100, 'a');
  // Two NULs in 100 bytes are exactly one in fifty and still text; three are above that and make
  // the file binary. The limit itself is therefore allowed.
  two[10] = two[20] = '\0';
  three[10] = three[20] = three[30] = '\0';
  auto shown = read(make("two.txt", two));
  EXPECT_EQ(shown.kind, "text");
  EXPECT_EQ(shown.text, two);
  auto refused = read(make("three.txt", three));
  EXPECT_EQ(refused.kind, "binary");
  EXPECT_EQ(refused.mime, "application/octet-stream");
  EXPECT_EQ(refused.error, "binary file (no text preview)");
  EXPECT_EQ(refused.text, std::nullopt);
  EXPECT_FALSE(refused.truncated);

  auto empty = read(make("empty.log", ""));
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.truncated);
}

TEST_F(PreviewTest, LargeTextIsCutAtTheWindowAndASplitCharacterIsReplaced) {
  std::string bytes(3 * 1024 * 1024, 'x');
  // The byte c3 is the last inside the window and a9 the first outside, so the text ends in half a
  // character. That lone c3 becomes U+FFFD, which takes three bytes, hence the size of the window
  // less one, plus 3.
  bytes.replace(kTextWindowBytes - 1, 2, "\xc3\xa9");  // "é" across the window's end
  auto got = read(make("big.log", bytes));
  EXPECT_EQ(got.size, 3145728u);
  EXPECT_TRUE(got.truncated);
  ASSERT_TRUE(got.text);
  EXPECT_EQ(got.text->size(), kTextWindowBytes - 1 + 3);
  EXPECT_TRUE(got.text->ends_with("x\xef\xbf\xbd"));
}

// A text with bytes that are not UTF-8 is shown with them replaced, and says so: saved back, it
// would lose them. A character the window cuts short does not count.
TEST_F(PreviewTest, TextThatIsNotUtf8IsMarkedLossy) {
  std::string cut(3 * 1024 * 1024, 'x'), bad(3 * 1024 * 1024, 'x');
  cut.replace(kTextWindowBytes - 1, 2, "\xc3\xa9");
  // In UTF-8 e9 opens a three-byte sequence, but an x follows, so this byte is wrong in the file
  // itself, unlike the half character that the window makes in `cut`.
  bad[1000] = '\xe9';
  const struct {
    const char* name;
    std::string bytes;
    bool lossy;
  } cases[] = {
      {"utf8.txt", "caf\xc3\xa9\n", false},
      {"latin1.txt", "caf\xe9\n", true},
      {"cut.log", cut, false},
      {"bad.log", bad, true},
  };
  for (const auto& c : cases) {
    const auto got = read(make(c.name, c.bytes));
    EXPECT_EQ(got.lossy, c.lossy) << c.name;
    EXPECT_EQ(core::records::to_json(got)["lossy"], c.lossy) << c.name;
  }
  EXPECT_EQ(read(make("latin1.txt", "caf\xe9\n")).text, "caf\xef\xbf\xbd\n");
}

TEST_F(PreviewTest, DocumentsStreamUpToTheLimit) {
  // The limit is inclusive: 41943040 bytes (40 MiB) still stream, and one byte more does not. It
  // holds for documents, not for the video below, which streams at 160 MiB.
  auto at_limit = read(sized("at.pdf", kDocumentLimitBytes));
  EXPECT_TRUE(at_limit.stream);
  EXPECT_EQ(at_limit.error, std::nullopt);

  auto over = read(sized("over.pdf", kDocumentLimitBytes + 1));
  EXPECT_FALSE(over.stream);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.error, "file too large for in-app pdf preview (>41943040 bytes)");

  auto office = read(sized("over.docx", kDocumentLimitBytes + 1));
  EXPECT_EQ(office.error, "file too large for in-app office preview (>41943040 bytes)");

  auto video = read(sized("long.mp4", 4 * kDocumentLimitBytes));
  EXPECT_TRUE(video.stream);
  EXPECT_EQ(video.error, std::nullopt);
}

TEST_F(PreviewTest, FailuresNameTheStep) {
  auto missing = read_file_for_preview(dir() / "missing.txt", "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("stat: ")) << missing.error();

  fs::create_directories(dir() / "folder");
  auto folder = read_file_for_preview(dir() / "folder", "folder");
  ASSERT_FALSE(folder);
  // A folder passes the stat step and fails only when it is read, so the prefix differs from the
  // missing file's.
  EXPECT_EQ(folder.error(), "read: Is a directory");
}

TEST_F(PreviewTest, ModificationTimeInMilliseconds) {
  const auto path = make("t.txt", "x");
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // 1,700,000,000 s and 123,456,789 ns give 1,700,000,000 * 1000 + 123 ms; the remaining 456,789
  // ns are dropped.
  EXPECT_EQ(file_mtime_ms(path), 1'700'000'000'123u);
  EXPECT_EQ(file_mtime_ms(dir() / "missing"), 0u);
  const timespec before_epoch[2] = {{-5, 0}, {-5, 0}};
  // The file system may refuse a time before 1970, and then there is nothing to check. Where it
  // accepts one, -5 s must come out as 0, the same value as for a missing file.
  if (::utimensat(AT_FDCWD, path.c_str(), before_epoch, 0) == 0) {
    EXPECT_EQ(file_mtime_ms(path), 0u);
  }
}

}  // namespace
}  // namespace vorrel::files
