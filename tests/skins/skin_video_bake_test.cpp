// The video branch: even crop windows, the ffmpeg command line, a real transcode and a failing one.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_video_bake.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_video_bake {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(SkinVideoFraming, WindowsAreEvenAndTheCommandLineIsFixed) {
  // An aspect of 1 on 1920x1080 takes the full height, 1080, and centres it: (1920 - 1080) / 2 =
  // 420. For 1921x1081 the odd edge is rounded down to the same window. The last case shows the
  // whole frame, so an odd size alone does not call for a crop.
  struct Case {
    std::uint32_t w, h;
    Json wallpaper;
    std::string crop;  // "" when none is needed
  } cases[] = {
      {1920, 1080, {{"viewAspect", 1}}, "1080:1080:420:0"},
      {1921, 1081, {{"viewAspect", 1}}, "1080:1080:420:0"},
      {1921, 1081, {{"focus", {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1}}}}, ""},
  };
  for (const auto& c : cases) {
    const auto win = even_crop_window(c.w, c.h, c.wallpaper);
    EXPECT_EQ(win.needed ? fmt::format("{}:{}:{}:{}", win.w, win.h, win.x, win.y) : "", c.crop)
        << c.w << "x" << c.h << " " << c.wallpaper;
  }
  // A negative start is moved up to zero. A clip of 0.2 seconds is too short, and a start given as
  // text is not converted; both give no clip.
  EXPECT_EQ(read_clip({{"start", -2}, {"end", 3}}), (std::pair{0.0, 3.0}));
  EXPECT_FALSE(read_clip({{"start", 1}, {"end", 1.2}}));
  EXPECT_FALSE(read_clip({{"start", "0"}, {"end", 3}}));
  // The order matters to ffmpeg: options apply to the file named after them, so -ss before -i
  // seeks in the input. H.264 with yuv420p needs even sides, which is why the windows above are
  // rounded.
  const auto args = transcode_args("in.mp4", "out.mp4", std::pair{0.0, 3.0},
                                   even_crop_window(1920, 1080, {{"viewAspect", 1}}));
  EXPECT_EQ(
      args,
      (std::vector<std::string>{
          "-hide_banner", "-loglevel", "error",   "-y",        "-ss",        "0.000",
          "-i",           "in.mp4",    "-t",      "3.000",     "-vf",        "crop=1080:1080:420:0",
          "-c:v",         "libx264",   "-preset", "veryfast",  "-crf",       "23",
          "-pix_fmt",     "yuv420p",   "-an",     "-movflags", "+faststart", "out.mp4"}));
}

class SkinVideoBakeTest : public ::testing::Test {
 protected:
  // Puts bin() on the search path, so a script named ffmpeg placed there is the one found. `dest`
  // below uses `env`, so it has to be declared after it.
  testing::StandinEnv env{{.extra_path = {bin()}}};
  // One folder for the whole process, made at the first call. It is static so that the initializer
  // of `env` can use it before the other members exist.
  static fs::path bin() {
    static const fs::path dir = testing::make_temp_dir("vorrel-skin-ffmpeg-");
    return dir;
  }
  void TearDown() override { fs::remove(bin() / "ffmpeg"); }
  fs::path dest = env.root() / "video.vorrelskin";
  Json manifest = {{"schemaVersion", 1}, {"name", "Film"}, {"skin", "ember"}};
};

TEST_F(SkinVideoBakeTest, ARealVideoFramedSquareIsCroppedByFfmpeg) {
  if (!find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  const auto source = env.root() / "wide.mp4";
  // ffmpeg draws the source itself: a test picture of one second at five frames per second, so no
  // media file is needed.
  auto made = core::process::run({.program = "ffmpeg",
                                  .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                           "-i", "testsrc=size=1920x1080:rate=5:duration=1",
                                           "-pix_fmt", "yuv420p", source.string()}},
                                 {.deadline = std::chrono::seconds(60)});
  ASSERT_TRUE(made && made->success());
  Json m = manifest;
  // The manifest gives no width or height, so the 1080 expected below has to come from the video's
  // own size.
  m["wallpaper"] = {{"viewAspect", 1}, {"kind", "video"}};
  auto baked = skin_pack::bake_pack(dest, m, source);
  ASSERT_TRUE(baked) << baked.error();
  auto read = skin_pack::read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->wallpaper);
  EXPECT_EQ(read->wallpaper->mime, "video/mp4");
  EXPECT_EQ(read->wallpaper->width, 1080u);
  // Probes the packed video itself, since the width checked above could be right while the stream
  // was left uncropped.
  EXPECT_EQ(probe_video_size(*find_ffmpeg(), read->wallpaper->path), (std::pair{1080u, 1080u}));
}

TEST_F(SkinVideoBakeTest, AFailingFfmpegFailsTheBakeAndLeavesNoTemporaryFile) {
  const auto argv = env.root() / "ffmpeg-argv.txt";
  {
    // The inner block closes the script before it is run; Linux refuses to execute a file still
    // open for writing.
    std::ofstream script(bin() / "ffmpeg");
    // Notes its arguments and then fails. Appending keeps every call, should ffmpeg be started
    // more than once.
    script << "#!/bin/sh\necho \"$@\" >> " << argv.string() << "\nexit 1\n";
  }
  ::chmod((bin() / "ffmpeg").c_str(), 0755);
  const auto source = env.root() / "clip.webm";
  std::ofstream(source, std::ios::binary) << std::string("\x1A\x45\xDF\xA3", 4) << "video";
  Json m = manifest;
  // The size is given here because the failing script could not report one; the crop window is
  // worked out from it.
  m["wallpaper"] = {{"viewAspect", 1}, {"width", 1920}, {"height", 1080}};
  auto baked = skin_pack::bake_pack(dest, m, source);
  ASSERT_FALSE(baked) << baked->value_or("no notice")
                      << " ffmpeg=" << find_ffmpeg().value_or("none");
  EXPECT_EQ(baked.error(), "invalid_pack: ffmpeg bake failed");
  std::ifstream in(argv);
  const std::string recorded{std::istreambuf_iterator<char>(in), {}};
  // The recorded crop shows that the bake got as far as the transcode and did not fail earlier for
  // another reason.
  EXPECT_NE(recorded.find("crop=1080:1080:420:0"), std::string::npos) << recorded;
  EXPECT_FALSE(fs::exists(dest));
  // An unset or empty variable falls back to /tmp. The name prefix contains this process's id, so
  // files of other runs in that folder do not count.
  const char* tmp = std::getenv("TMPDIR");
  for (const auto& e : fs::directory_iterator(tmp && *tmp ? tmp : "/tmp"))
    EXPECT_FALSE(e.path().filename().string().starts_with("vorrel-skin-bake-" +
                                                          std::to_string(::getpid()) + "-"))
        << e.path();
}

}  // namespace
}  // namespace vorrel::skin_video_bake
