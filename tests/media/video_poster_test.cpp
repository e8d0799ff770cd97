// Posters of videos: made by the video tool from a generated test video, or saved from the
// page's frame.
#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_cli/search_path.hpp"
#include "core/process.hpp"
#include "media/media_fixture.hpp"
#include "media/video_poster.hpp"

namespace vorrel::video_poster {
namespace {

namespace fs = std::filesystem;

// Base64 with padding, used to build poster payloads. Three bytes become four characters; one left
// over gives two characters and "==", so "M" becomes "TQ==", and two left over give three and "=".
// The unsigned char casts keep bytes such as 0xFF from being sign-extended into the other bits.
std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(a[(v >> s) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

class VideoPosterTest : public media_testing::MediaTest {};

TEST_F(VideoPosterTest, TheVideoToolMakesOnePosterPerVideo) {
  const char* path = std::getenv("PATH");
  // PATH may be unset, and a null pointer must not be turned into a string.
  if (!core::process::find_program("ffmpeg", path ? path : ""))
    GTEST_SKIP() << "ffmpeg is not installed (scripts/bootstrap installs it)";
  const fs::path video = inside_ / "clip.mp4";
  // One second of generated picture is enough: the poster frame is taken at 0.5 seconds.
  auto made_video = core::process::run(
      {.program = "ffmpeg",
       .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                "testsrc=duration=1:size=1280x720:rate=10", "-pix_fmt", "yuv420p", video.string()}},
      {.deadline = std::chrono::seconds(30)});
  ASSERT_TRUE(made_video && made_video->success())
      << (made_video ? made_video->err : made_video.error());
  auto poster = ensure_poster(video.string());
  ASSERT_TRUE(poster) << poster.error();
  EXPECT_FALSE(poster->from_cache);
  const fs::path p(poster->poster_path);
  EXPECT_EQ(p.parent_path(), root() / "cache" / "video-posters");
  // 40 hex digits are the 20 digest bytes of the cache key.
  EXPECT_EQ(p.stem().string().size(), 40u);
  // FF D8 opens every JPEG.
  EXPECT_EQ(read_file(p).substr(0, 2), "\xFF\xD8");
  EXPECT_FALSE(fs::exists(p.string() + ".partial"));
  // Nothing about the video has changed, so the second call must find the first one's file.
  auto again = ensure_poster(video.string());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->from_cache);
}

TEST_F(VideoPosterTest, PostersAskedForAtOnceAllSucceedWithOneWholeFile) {
  // The same video shown in several places asks for its poster from each at the same time.
  const char* path = std::getenv("PATH");
  if (!core::process::find_program("ffmpeg", path ? path : ""))
    GTEST_SKIP() << "ffmpeg is not installed (scripts/bootstrap installs it)";
  const fs::path video = inside_ / "shared.mp4";
  auto made_video =
      core::process::run({.program = "ffmpeg",
                          .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=duration=1:size=1920x1080:rate=10", "-pix_fmt",
                                   "yuv420p", video.string()}},
                         {.deadline = std::chrono::seconds(30)});
  ASSERT_TRUE(made_video && made_video->success())
      << (made_video ? made_video->err : made_video.error());
  constexpr int kCallers = 6;
  // The slots exist before any thread starts and each thread writes its own, so no lock is needed.
  // They begin as errors, so a slot that was never filled fails the test.
  std::vector<std::expected<VideoPosterResult, std::string>> results(
      kCallers, std::unexpected(std::string("not run")));
  std::vector<std::thread> callers;
  // The index is captured by value because the loop goes on changing it; the rest is shared by
  // reference and outlives the threads, which are joined below.
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] { results[i] = ensure_poster(video.string()); });
  // Joined before any ASSERT can leave the function: destroying a joinable std::thread ends the
  // process.
  for (auto& caller : callers) caller.join();
  int made = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    // Of six callers one makes the poster, and the other five must report it as cached.
    made += r->from_cache ? 0 : 1;
    EXPECT_EQ(r->poster_path, results.front()->poster_path);
  }
  EXPECT_EQ(made, 1) << "the frame is extracted once";
  const std::string jpeg = read_file(results.front()->poster_path);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // FF D9 closes a JPEG, so a file that was published half-written would fail here.
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << "the poster is a whole JPEG";
  // No caller may leave its temporary file behind.
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(root() / "cache" / "video-posters"))
    left += entry.path().extension() == ".partial" ? 1 : 0;
  EXPECT_EQ(left, 0u);
}

// Bad payloads are judged before the path: the first case also names a video that doesn't exist,
// yet gets the payload error. With a good payload the same path gives "path not found".
TEST_F(VideoPosterTest, SavedFramesAreCheckedBeforeThePath) {
  const std::string jpeg = "\xFF\xD8" + std::string(30, 'j');
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(30, 'p');
  write_file(inside_ / "v.MOV", "not really a video");
  write_file(inside_ / "notes.txt", "x");
  fs::create_directories(inside_ / "dir.mp4");
  // The payload limits are tried from both sides. 31 bytes are too few, while the 32-byte JPEG
  // saved below is accepted; 2 + 8388607 bytes are one more than 8 MiB. The folder named dir.mp4
  // passes the check of the ending and fails as not a file.
  struct Case {
    std::string path, payload, error;
  } cases[] = {
      {(outside_ / "v.mp4").string(), b64(std::string(31, '\xFF')), "invalid poster payload"},
      {(inside_ / "v.MOV").string(), b64(png), "not a jpeg"},
      {(inside_ / "v.MOV").string(), b64("\xFF\xD8" + std::string(8388607, 'x')),
       "invalid poster payload"},
      {(outside_ / "v.mp4").string(), b64(jpeg), "path not found: No such file or directory"},
      {(inside_ / "notes.txt").string(), b64(jpeg), "not a video file"},
      {(inside_ / "dir.mp4").string(), b64(jpeg), "not a file"},
  };
  for (const auto& c : cases) {
    auto r = save_video_poster(c.path, c.payload);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // White space around the payload is ignored. The name decides what a video is, in upper case
  // too: v.MOV holds plain text and is still accepted.
  auto saved = save_video_poster((inside_ / "v.MOV").string(), "\n " + b64(jpeg) + " \n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->from_cache);
  EXPECT_EQ(read_file(saved->poster_path), jpeg);
  // This frame is valid and differs from the first, so only the cache can explain the old bytes
  // coming back.
  auto kept =
      save_video_poster((inside_ / "v.MOV").string(), b64("\xFF\xD8" + std::string(40, 'k')));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->from_cache);
  EXPECT_EQ(read_file(kept->poster_path), jpeg) << "the first poster of a video stays";
}

TEST(VideoPosterKey, IsTheDigestOfPathTimeAndSizeWithNothingBetween) {
  // SHA-256 of "/videos/a/b.mp4" followed by 1700000000 and 12345 as little-endian u64, cut to
  // 20 bytes.
  const std::string expected = "e9be193972a1ca4c3870072539f97425c4b52268";
  EXPECT_EQ(cache_key("/videos/a/b.mp4", 1700000000, 12345), expected);
  // A backslash is hashed as a slash, so both spellings share one poster.
  EXPECT_EQ(cache_key("/videos/a\\b.mp4", 1700000000, 12345), expected);
  // One step in time or size gives another key, so an edited video doesn't get its old poster.
  EXPECT_NE(cache_key("/videos/a/b.mp4", 1700000001, 12345), expected);
  EXPECT_NE(cache_key("/videos/a/b.mp4", 1700000000, 12346), expected);
}

TEST(VideoPosterCommand, IsTheFixedArgumentListWithTheAugmentedSearchPath) {
  const auto cmd = poster_frame_command("/opt/ff/ffmpeg", "/v/clip.mp4", "/c/k.jpg.partial");
  EXPECT_EQ(cmd.program, "/opt/ff/ffmpeg");
  // The order counts: -ss before -i seeks in the input. The scale fits the frame into a box of at
  // most 720 by 720 without enlarging it, so 1280x720 becomes 720x405. The format is named with -f
  // because the .partial ending doesn't tell it, and -y lets a leftover file be overwritten.
  const std::vector<std::string> expected = {
      "-hide_banner",
      "-loglevel",
      "error",
      "-ss",
      "0.5",
      "-i",
      "/v/clip.mp4",
      "-frames:v",
      "1",
      "-vf",
      "scale='min(720,iw)':'min(720,ih)':force_original_aspect_ratio=decrease",
      "-q:v",
      "5",
      "-f",
      "image2",
      "-y",
      "/c/k.jpg.partial"};
  EXPECT_EQ(cmd.args, expected);
  const auto path = cli_probe::augmented_path();
  std::optional<std::string> given;
  // The command must carry its own PATH, equal to the augmented one.
  for (const auto& [name, value] : cmd.env)
    if (name == "PATH") given = value;
  EXPECT_EQ(given, path);
}

// A small shell script stands in for ffmpeg, so each outcome can be forced without the real tool.
// An exit code of 0 isn't enough: the output must be a file of at least 32 bytes.
TEST_F(VideoPosterTest, ExtractionAnswersByTheExitAndTheOutput) {
  const fs::path tool = base_ / "ffmpeg";
  const fs::path out = inside_ / "k.jpg.partial";
  struct Case {
    const char* what;
    std::string body;   // shell code; $out is the output path
    std::string error;  // empty: success
  } cases[] = {
      {"32 bytes", "head -c 32 /dev/zero > \"$out\"", ""},
      {"31 bytes", "head -c 31 /dev/zero > \"$out\"", "ffmpeg produced empty poster"},
      {"nothing written", "true", "ffmpeg produced empty poster"},
      {"a folder", "mkdir \"$out\"", "ffmpeg produced empty poster"},
      {"failed", "echo '  no decoder  ' >&2; exit 3", "ffmpeg failed (exit status: 3): no decoder"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case starts without output: a file left by an earlier one could pass for the result of
    // "nothing written". remove_all also takes away a folder.
    fs::remove_all(out, ec);
    // The loop leaves the last argument in $out, so the script relies on the output path coming
    // last.
    write_file(tool, "#!/bin/sh\nfor a; do out=$a; done\n" + c.body + "\n");
    // Without the execute permission the script could not be started at all.
    fs::permissions(tool, fs::perms::owner_all);
    auto r = extract_poster_frame(tool, inside_ / "clip.mp4", out);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      // The error carries the exit status and the tool's stderr, with the spaces around it
      // trimmed.
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // A tool that can't be started is told apart from one that ran and failed. The message is
  // checked by its prefix alone, as the rest depends on the system.
  auto missing = extract_poster_frame(base_ / "no-such-ffmpeg", inside_ / "clip.mp4", out);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("ffmpeg spawn: ")) << missing.error();
}

}  // namespace
}  // namespace vorrel::video_poster
