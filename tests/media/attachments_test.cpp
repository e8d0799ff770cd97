// Attachments written from the page's bytes and the pasteboard's image.
#include <openssl/evp.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "media/attachments.hpp"
#include "media/media_fixture.hpp"

namespace vorrel::media_attachments {
namespace {

namespace fs = std::filesystem;

class AttachmentsTest : public media_testing::MediaTest {
 protected:
  fs::path folder() const { return root() / "attachments" / "paste"; }
  // A folder that does not exist sets `ec` and counts as 0, so "no files" also holds when nothing
  // has created it. The error code is passed to each step as well, which keeps the count from
  // throwing.
  std::size_t files_in_folder() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      ++n;
    return n;
  }
};

// Eight, six and three digits, each group followed by a dash, then the name itself as the one
// captured group.
const std::regex kStamp(R"(\d{8}-\d{6}-\d{3}-(.*))");

// A name without the stamp comes back inside a marker text. That text equals no expected name, and
// the failure message shows what was there.
std::string after_stamp(const std::string& name) {
  std::smatch m;
  return std::regex_match(name, m, kStamp) ? m[1].str() : "<no time stamp: " + name + ">";
}

TEST_F(AttachmentsTest, ADataUrlIsWrittenUnderItsCleanedName) {
  const std::string png = "\x89PNG\r\n\x1a\n-some-bytes";
  std::string b64 = "iVBORw0KGgotc29tZS1ieXRlcw==";
  auto saved = save_temp_attachment("data:image/png;base64," + b64, "Screen Shot.png", "image/png");
  ASSERT_TRUE(saved) << saved.error();
  // The blank in the name has become an underscore; the rest keeps its letter case.
  EXPECT_EQ(after_stamp(saved->name), "Screen_Shot.png");
  EXPECT_EQ(fs::path(saved->path).parent_path(), folder());
  EXPECT_EQ(read_file(saved->path), png);
  EXPECT_TRUE(saved->exists);
  EXPECT_FALSE(saved->is_dir);
}

TEST_F(AttachmentsTest, NamesKeepOnlySafeCharacters) {
  const std::string long_name(100, 'a');
  // The type decides the extension for "x.bin" and for names without one, and its letter case and
  // parameters are ignored; "gz" and "pdf" stay, in lower case. Only the last extension is
  // lowered: "TAR" keeps its capitals. A leading dot starts no extension, so ".env" gains ".bin".
  // Each unsafe character gives one underscore, even "é" with its two bytes. Of a path only the
  // last part is kept, and the stem is cut at 64 characters.
  struct Case {
    std::optional<std::string_view> name, mime;
    std::string expected;
  } cases[] = {
      {"x.bin", "IMAGE/JPEG; charset=x", "x.jpg"},
      {"n", " text/plain ", "n.txt"},
      {"Archive.TAR.GZ", "application/zip", "Archive.TAR.gz"},
      {std::nullopt, std::nullopt, "paste.bin"},
      {"résumé final.pdf", std::nullopt, "r_sum__final.pdf"},
      {".env", std::nullopt, ".env.bin"},
      {"notes.", std::nullopt, "notes."},
      {"report.PDF ", "application/zip", "report.pdf"},
      {"../../x/evil.sh", std::nullopt, "evil.sh"},
      {"   ", std::nullopt, "paste.bin"},
      {"/", std::nullopt, "paste.bin"},
      {"..", std::nullopt, "paste.bin"},
      {"a.p\nn g", std::nullopt, "a.png"},
      {long_name, std::nullopt, std::string(64, 'a') + ".bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attachment_name(c.name, c.mime), c.expected) << c.name.value_or("<none>");
}

TEST_F(AttachmentsTest, PayloadRefusals) {
  // Blanks alone count as empty, but a line break inside the data is an error and is not skipped.
  // For base64 only the start of the message is fixed; the rest describes the particular fault.
  struct Case {
    std::string payload;
    std::string error_prefix;
  } cases[] = {
      {"", "empty attachment payload"},
      {"  \n ", "empty attachment payload"},
      {"abc", "invalid base64: "},
      {"aGVs\nbG8=", "invalid base64: "},
  };
  for (const auto& c : cases) {
    auto saved = save_temp_attachment(c.payload, std::nullopt, std::nullopt);
    ASSERT_FALSE(saved) << c.payload;
    EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
  }
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(AttachmentsTest, TheLimitIsFortyMebibytesExactly) {
  auto b64 = [](std::size_t n) {
    // n a multiple of 3: zero bytes encode as "AAAA".
    return std::string(n / 3 * 4, 'A');
  };
  // 40 MiB is 41943040 bytes, which leaves 1 when divided by 3. The next multiple of 3 is thus the
  // limit plus 2, the smallest excess `b64` can produce; another limit would need another offset
  // below.
  EXPECT_EQ(kMaxAttachmentBytes % 3, 1u);
  auto over = save_temp_attachment(b64(kMaxAttachmentBytes + 2), std::nullopt, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "attachment too large (max 40 MiB)");
  // Takes raw bytes, so the limit and one byte more can be tried exactly, which whole base64
  // groups cannot do. The content is not checked for being a PNG.
  auto exact = write_paste_png(std::string(kMaxAttachmentBytes, 'x'));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::file_size(exact->path), kMaxAttachmentBytes);
  EXPECT_EQ(after_stamp(exact->name), "paste.png");
  auto too_big = write_paste_png(std::string(kMaxAttachmentBytes + 1, 'x'));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "attachment too large (max 40 MiB)");
}

// Sized for the padded result: 5 bytes give 8 characters. `EVP_EncodeBlock` also writes a closing
// NUL, which falls on the string's own terminator, and leaves it out of the count it returns.
std::string to_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST_F(AttachmentsTest, SavesOfOneNameAtOnceKeepEveryFile) {
  // Pasted images all arrive as "image.png" and are saved side by side within a millisecond.
  (void)paste_dir();
  constexpr int kThreads = 8, kEach = 12;
  // Guards the two result lists only. It is taken after the save, so that the saves themselves
  // overlap.
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body = "image " + std::to_string(t) + "-" + std::to_string(i);
        auto r = save_temp_attachment(to_base64(body), "image.png", "image/png");
        std::lock_guard guard(lock);
        if (r)
          saved.emplace_back(r->path, body);
        else
          errors.push_back(r.error());
      }
    });
  for (auto& thread : threads) thread.join();
  // `front()` is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::set<std::string> paths;
  for (const auto& [path, body] : saved) {
    paths.insert(path);
    EXPECT_EQ(read_file(path), body) << path;
    const std::string rest = after_stamp(fs::path(path).filename().string());
    // A name already taken within the same millisecond gets a number before the extension, such as
    // "image-2.png".
    EXPECT_TRUE(std::regex_match(rest, std::regex(R"(image(-\d+)?\.png)"))) << rest;
  }
  // 8 threads with 12 saves each make 96 different paths. The count in the folder must be the
  // same, so no temporary file is left over either.
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(files_in_folder(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(AttachmentsTest, AFailedWriteLeavesNothing) {
  (void)paste_dir();
  // Makes every sync report failure, so the save breaks off after its data has been written.
  auto failing = [](int) { return -1; };
  const auto previous = core::fs::set_sync_call_for_tests(failing);
  auto saved = save_temp_attachment("aGVsbG8=", "x.txt", std::nullopt);
  // Put back before the first assertion: a fatal one returns from the test and would leave the
  // failing call in place for the tests after it.
  core::fs::set_sync_call_for_tests(previous);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("write attachment: ")) << saved.error();
  EXPECT_EQ(files_in_folder(), 0u);

  // The folder replaced by a plain file: the write reports it.
  fs::remove_all(folder());
  // The path now exists but is no directory, so no file can be created beneath it.
  write_file(folder(), "not a folder");
  auto blocked = save_temp_attachment("aGVsbG8=", "x.txt", std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("write attachment: ")) << blocked.error();
}

}  // namespace
}  // namespace vorrel::media_attachments
