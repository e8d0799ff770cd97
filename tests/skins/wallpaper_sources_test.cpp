// The imagine run (with the agent stand-in), the Agora search and its probes, and the media
// download from a loopback fake host.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "skins/wallpaper_library.hpp"
#include "skins/wallpaper_source.hpp"
#include "support/standin_env.hpp"

namespace vorrel::wallpaper_source {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 1×1 PNG.
constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";
// The signature's eight bytes and 120 of filler make 128. That is enough to be taken for a PNG and
// to clear the size floor, which refuses a body of 63 bytes; nothing here needs the picture to
// decode.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(120, 'p');

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line looks at them.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Saved media is grouped by source and then by local date, so tests have to work out the folder in
// local time too.
fs::path today(std::string_view source) {
  return wallpaper_library::wallpapers_dir() / std::string(source) /
         core::time::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
}

// A run that answers one text, or one error code, and records what it was asked.
struct FakeAgent {
  std::expected<std::string, std::string> answer;
  std::function<void(const fs::path& cwd)> work = {};
  mutable std::vector<std::string> prompts;
  // Kept next to the prompts, one entry per run, so a test can tell whether the run was allowed to
  // act without asking.
  mutable std::vector<bool> approvals;
  // The run hook captures this object by pointer, so the fake has to outlive the hooks and
  // whatever call uses them. The recording vectors are mutable because this method is const.
  AgentHooks hooks() const {
    return {
        .resolve_cli = [] { return std::expected<fs::path, std::string>(fs::path("/bin/true")); },
        .run = [this](const fs::path&, const std::string& prompt, const std::string&, std::uint32_t,
                      std::uint64_t, const std::optional<fs::path>& cwd,
                      bool approve) -> std::expected<std::string, std::string> {
          prompts.push_back(prompt);
          approvals.push_back(approve);
          if (work && cwd) work(*cwd);
          return answer;
        }};
  }
};

TEST(WallpaperImagine, OnlyTheStandinsRealPictureJoinsTheLibrary) {
  testing::StandinEnv env;
  put(env.home() / ".vorrel" / "auth.json", "{}");
  const auto outside = env.root() / "outside" / "secret.png";
  // The file outside has real picture bytes, so when it is refused the reason is its place and not
  // its content.
  put(outside, kPng);
  // The agent writes a picture, a link to a file elsewhere and a text named like a picture,
  // and names all three.
  const json answer = {{"structuredOutput",
                        {{"items",
                          {{{"localPath", "${cwd}/wallpaper-1.png"}, {"fullUrl", "x"}},
                           {{"localPath", "${cwd}/linked.png"}, {"fullUrl", "y"}},
                           {{"localPath", "${cwd}/fake.png"}, {"fullUrl", "z"}},
                           {{"localPath", outside.string()}, {"fullUrl", "w"}}}}}}};
  // The run's folder is not known until the agent starts, so both the files to create and the
  // paths in the answer are written with "${cwd}". The answer also names the outside picture
  // directly, as a fourth item, to cover a plain path next to the link that leads to the same
  // file.
  env.write_config({{"vorrel",
                     {{"commands",
                       {{{"contains", {"-p"}},
                         {"filesBase64", {{"${cwd}/wallpaper-1.png", kPngBase64}}},
                         {"files", {{"${cwd}/fake.png", "<svg/>"}}},
                         {"links", {{"${cwd}/linked.png", outside.string()}}},
                         {"stdout", answer.dump()}}}}}}});
  // The blanks around the prompt are there to be trimmed, and the missing aspect ratio has to turn
  // into 16:9 in the text sent to the agent.
  const auto result = run_imagine("  a quiet lake \n", std::nullopt);
  ASSERT_FALSE(result.error_code) << *result.error_code;
  ASSERT_EQ(result.items.size(), 1u);
  const auto& item = result.items[0];
  const auto saved = today("imagine") / "wallpaper-1.png";
  EXPECT_EQ(item.local_path, saved.string());
  // The answer's own "fullUrl" was just "x"; the item gets a file address of the saved copy
  // instead.
  EXPECT_EQ(item.full_url, "file://" + saved.string());
  EXPECT_EQ(item.thumb_url, item.full_url);
  EXPECT_EQ(item.prompt, "a quiet lake");
  // symlink_status does not follow links, so this proves that the saved entry is itself a file.
  // The same call in the next check would also notice a link whose target is gone.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(today("imagine") / "linked.png")));
  EXPECT_FALSE(fs::exists(today("imagine") / "fake.png"));
  // The agent ran with approval, in a folder of its own that is gone now.
  auto starts = env.events("start");
  // Starts without "-p" are not the picture run, so they are dropped before counting.
  std::erase_if(starts,
                [](const json& s) { return s["options"].find("-p") == s["options"].end(); });
  ASSERT_EQ(starts.size(), 1u);
  const auto argv = starts[0]["argv"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--always-approve"), argv.end());
  const fs::path cwd = starts[0]["cwd"].get<std::string>();
  EXPECT_FALSE(fs::exists(cwd));
  // The first argument after the program name holds the "-p" option's prompt text; it must name
  // the aspect ratio and, on an indented line of its own, the folder the agent may write to.
  EXPECT_NE(argv[1].find("aspect_ratio \"16:9\""), std::string::npos);
  EXPECT_NE(argv[1].find("   " + cwd.string() + "\n"), std::string::npos);
}

TEST(WallpaperImagine, FailuresAndTheFolderScan) {
  testing::StandinEnv env;
  // The agent's "search_failed" is renamed "imagine_failed", while "timeout" and "empty" pass
  // through unchanged. A message is set where the run itself finds the trouble: a blank prompt, an
  // unreadable answer or no picture.
  struct Case {
    std::string prompt;
    std::expected<std::string, std::string> answer;
    std::string code;
    std::optional<std::string> message;
  } cases[] = {
      {" \n ", "unused", "empty", "empty prompt"},
      {"p", std::unexpected("search_failed"), "imagine_failed", std::nullopt},
      {"p", std::unexpected("timeout"), "timeout", std::nullopt},
      {"p", std::unexpected("empty"), "empty", std::nullopt},
      {"p", "no json and no address here", "imagine_failed", "could not parse imagine result"},
      {"p", R"({"items":[{"localPath":"/nowhere.png","fullUrl":"u"}]})", "empty",
       "no image produced"},
  };
  // These cases have to run while today's folder is still empty. The last one names a file that
  // does not exist, and with pictures in place the folder scan would find some and return them
  // instead of "empty".
  for (const auto& c : cases) {
    FakeAgent agent{.answer = c.answer};
    const auto r = run_imagine(c.prompt, "9:16", agent.hooks());
    EXPECT_TRUE(r.items.empty()) << c.code;
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.message, c.message) << c.code;
    if (c.prompt == "p") {
      // One prompt per call: a failure is not retried. A blank prompt, in the other branch,
      // returns before the agent is asked at all.
      ASSERT_EQ(agent.prompts.size(), 1u);
      EXPECT_NE(agent.prompts[0].find("aspect_ratio \"9:16\""), std::string::npos);
    } else {
      EXPECT_TRUE(agent.prompts.empty());
    }
  }
  // Answers without a usable item fall back to the newest pictures of today's folder.
  const auto day = today("imagine");
  // Ages fall from 20 hours for w0 to 8 hours for w12, so the higher number is the newer picture.
  for (int i = 0; i < 13; ++i) {
    put(day / ("w" + std::to_string(i) + ".png"), kPng);
    fs::last_write_time(day / ("w" + std::to_string(i) + ".png"),
                        fs::file_time_type::clock::now() - std::chrono::hours(20 - i));
  }
  // Written last, the text and ".png" are newer than all the pictures and use up two of the twelve
  // places examined. That leaves w12 down to w3, and w2 to w0 are never reached. A file called
  // just ".png" has no extension in std::filesystem terms, so it does not count as a picture.
  put(day / "notes.txt", "newest");
  put(day / ".png", kPng);
  FakeAgent agent{.answer = R"({"items":[{"localPath":"/x.png"}]})"};
  const auto r = run_imagine("lake", std::nullopt, agent.hooks());
  ASSERT_FALSE(r.error_code);
  ASSERT_EQ(r.items.size(), 10u);  // 12 examined: the text, ".png" and ten pictures
  EXPECT_EQ(r.items[0].local_path, (day / "w12.png").string());
  EXPECT_EQ(r.items[0].prompt, "lake");
  EXPECT_TRUE(r.items[0].id.starts_with("imagine-"));
  // Pictures found by the scan must not carry the "imagine-0-" form, the one with a position in
  // the answer.
  EXPECT_FALSE(r.items[0].id.starts_with("imagine-0-"));
}

TEST(WallpaperAgora, SearchKeepsOnlyAllowedMediaAndRunsWithoutApproval) {
  testing::StandinEnv env;
  const std::string img = "https://img.agora-social.com/media/";
  struct Case {
    // Just "latest" and "Latest" select that mode. "LATEST", "latest " with a trailing blank and
    // no value at all mean "Top", so the text is neither trimmed nor fully case-folded.
    std::optional<std::string> sort;
    std::expected<std::string, std::string> answer;
    std::size_t items;
    std::optional<std::string> code, message;
    const char* mode;
  } cases[] = {
      {"latest",
       R"({"items":[{"fullUrl":")" + img +
           R"(a.jpg"},{"fullUrl":"https://agora.social/u/status/12345678"}]})",
       1, std::nullopt, std::nullopt, "Latest"},
      {"LATEST", R"({"items":[{"fullUrl":"https://agora.social/u/status/12345678"}]})", 0, "empty",
       "no images found", "Top"},
      {"Latest", "Look: " + img + "a.png and " + img + "b.png", 2, std::nullopt, std::nullopt,
       "Latest"},
      {std::nullopt, std::unexpected("timeout"), 0, "timeout", std::nullopt, "Top"},
      {"latest ", "{\"not\": \"items\"", 0, "search_failed", "could not parse search JSON", "Top"},
  };
  for (const auto& c : cases) {
    FakeAgent agent{.answer = c.answer};
    const auto r = run_agora_search(" mountains ", c.sort, agent.hooks());
    // In the first case the post's page address is dropped and the media address stays, leaving
    // one item. With the page address alone, the answer was readable but has nothing to show,
    // which is "empty"; the unclosed JSON of the last case is "search_failed".
    EXPECT_EQ(r.items.size(), c.items) << c.mode;
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.message, c.message);
    ASSERT_EQ(agent.prompts.size(), 1u);
    // The closing "):" is part of the search text, so the mode has to match to its last letter.
    EXPECT_NE(agent.prompts[0].find(std::string("sort = ") + c.mode + "):"), std::string::npos);
    EXPECT_NE(agent.prompts[0].find("User topic (raw): mountains\n"), std::string::npos);
    EXPECT_FALSE(agent.approvals[0]);
  }
  FakeAgent unused{.answer = "x"};
  // A blank query is answered before the hooks are used, as the empty prompt list confirms.
  EXPECT_EQ(run_agora_search("   ", std::nullopt, unused.hooks()).message, "empty query");
  EXPECT_TRUE(unused.prompts.empty());
}

TEST(WallpaperAgora, ProbesRunEightAtATimeAndKeepTheOrder) {
  // Nine items are one full batch of eight and one left over, the smallest number that shows both
  // the limit and what follows a batch.
  std::vector<MediaItem> items(9);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].full_url = "u" + std::to_string(i);
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0, peak = 0;
  bool full = false;
  std::vector<int> seen_in_flight(9);
  // The probe runs on several threads at once, so the counters are touched under the lock;
  // wait_for releases it while waiting, which lets the other probes in.
  auto probe = [&](const std::string& url) {
    std::unique_lock lock(m);
    const int i = std::stoi(url.substr(1));
    ++in_flight;
    peak = std::max(peak, in_flight);
    seen_in_flight[i] = in_flight;
    // The flag stays set once eight are in. Testing in_flight itself would leave late wakers
    // stuck, since the first probe to leave lowers the count to seven.
    full = full || in_flight == 8;
    cv.notify_all();
    // The first batch waits until all eight of it run at once.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return i == 8 || full; });
    --in_flight;
    return i % 3 != 1;
  };
  const auto kept = verify_agora_candidates(items, probe);
  EXPECT_EQ(peak, 8);
  // The ninth probe saw itself alone, so it started after the whole first batch had ended, not as
  // soon as one place was free.
  EXPECT_EQ(seen_in_flight[8], 1);
  std::vector<std::string> urls;
  for (const auto& k : kept) urls.push_back(k.full_url);
  // The probe refuses 1, 4 and 7. The rest stay in their first order, whichever thread finished
  // first.
  EXPECT_EQ(urls, (std::vector<std::string>{"u0", "u2", "u3", "u5", "u6", "u8"}));

  FakeAgent agent{.answer =
                      R"({"items":[{"fullUrl":"https://img.agora-social.com/media/a.jpg"}]})"};
  const auto none =
      agora_search("q", std::nullopt, agent.hooks(), [](const std::string&) { return false; });
  // Candidates that were found but all failed the probe give "empty" with a message of its own,
  // distinct from "no images found".
  EXPECT_EQ(none.error_code, "empty");
  EXPECT_EQ(none.message, "no downloadable images");
}

class WallpaperFetchTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and that order matters: the main server's
  // routes use the root of env and the address of the other server, and base is read from the
  // running server.
  testing::StandinEnv env;
  testing::FakeServer other{
      {.routes = {{"routes", {{{"path", "/a.png"}, {"bodyBase64", kPngBase64}}}}}}};
  // Each bad route is meant to fail for one reason. The page and the SVG are well over the size
  // floor, so their type is what gets them refused, while the 63-byte body claims to be a PNG and
  // is too short.
  testing::FakeServer server{
      {.routes = {{"routes",
                   {{{"path", "/media/full.png"},
                     {"headers", {{"Content-Type", "image/png"}}},
                     {"bodyFile", (env.root() / "full.png").string()}},
                    {{"path", "/media/octet/photo.PNG"},
                     {"headers", {{"Content-Type", "application/octet-stream"}}},
                     {"bodyFile", (env.root() / "full.png").string()}},
                    {{"path", "/media/small.png"},
                     {"headers", {{"Content-Type", "image/png"}}},
                     {"body", std::string(63, 'x')}},
                    {{"path", "/media/page"},
                     {"headers", {{"Content-Type", "text/html"}}},
                     {"body", std::string(500, 'h')}},
                    {{"path", "/media/vector.svg"},
                     {"headers", {{"Content-Type", "image/svg+xml"}}},
                     {"body", "<svg xmlns='http://www.w3.org/2000/svg'>" + std::string(100, ' ') +
                                  "</svg>"}},
                    {{"path", "/media/range"},
                     {"status", 206},
                     {"headers", {{"Content-Type", "image/png"}}},
                     {"bodyBase64", "iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA=="}},  // 31 bytes
                    {{"path", "/media/away"}, {"redirect", other.base_url() + "/a.png"}},
                    {{"path", "/media/gone"}, {"status", 404}}}}}}};
  std::string base = server.base_url();
  void SetUp() override {
    // The routes name this file when the server is built, but it is written here, before a test
    // sends its first request.
    put(env.root() / "full.png", kPng);
    // Just this server's origin is listed. The other one is not, so it stands for a host that a
    // redirect must not reach.
    env.set_env("VORREL_APP_SKIN_TEST_ORIGINS", base);
    const auto hosts =
        env.write_file("hosts.json", json{{"socialImageHost", base.substr(7)}}.dump());
    env.set_env("VORREL_APP_WALLPAPER_HOSTS", hosts.string());
  }
};

TEST_F(WallpaperFetchTest, KeepsOnlyRealMediaFromAllowedHosts) {
  auto ok = download_media(base + "/media/full.png", std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->mime, "image/png");
  EXPECT_EQ(ok->bytes, kPng.size());
  EXPECT_EQ(fs::path(ok->path).parent_path(), today("x"));
  // The hash in the name is that of the upgraded address with "?name=orig", not of the address the
  // caller passed in.
  EXPECT_TRUE(
      ok->name.ends_with("-" + short_sha256_hex(base + "/media/full.png?name=orig") + ".png"))
      << ok->name;
  // The generic type says nothing, so the kind comes from ".PNG" in the path. The second argument
  // picks the folder, and without it the picture goes under "x".
  auto plain = download_media(base + "/media/octet/photo.PNG", "library");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->mime, "image/png");
  EXPECT_EQ(fs::path(plain->path).parent_path(), today("library"));

  // The same foreign server is refused in two ways: asked for directly it is plain "url_blocked",
  // while reached through a redirect it fails the https rule, so the target of a redirect is
  // checked as well.
  const std::pair<std::string, std::string> refused[] = {
      {base + "/media/small.png", "download_failed: too small"},
      {base + "/media/page", "download_failed: not an image"},
      {base + "/media/vector.svg", "download_failed: not an image"},
      {base + "/media/gone", "download_failed: HTTP 404 Not Found"},
      {base + "/media/away", "url_blocked: https required"},
      {other.base_url() + "/a.png", "url_blocked"},
      {"   ", "url_blocked"},
      {"https://evil.example/media/a.png", "url_blocked"},
  };
  for (const auto& [url, want] : refused) {
    auto r = download_media(url, std::nullopt);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), want) << url;
  }
  // The source becomes a folder name, so an unknown one is refused; "../x" would otherwise lead
  // out of the library.
  EXPECT_EQ(download_media(base + "/media/full.png", "../x").error(),
            "url_blocked: unknown source");
  // Nothing half-written stays behind.
  for (const auto& e : fs::recursive_directory_iterator(wallpaper_library::wallpapers_dir()))
    EXPECT_FALSE(e.path().extension() == ".part") << e.path();
}

TEST_F(WallpaperFetchTest, LocalFilesOnlyInsideAllowedRoots) {
  const auto inside = wallpaper_library::wallpapers_dir() / "library" / "photo.JPG";
  put(inside, kPng);
  auto ok = download_media(inside.string(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  // A local file is returned where it lies, without a copy. Its type follows the extension,
  // regardless of case: the bytes begin like a PNG, yet ".JPG" gives image/jpeg.
  EXPECT_EQ(ok->path, inside.string());
  EXPECT_EQ(ok->mime, "image/jpeg");
  EXPECT_EQ(ok->name, "photo.JPG");
  // A system file lies outside every root the page may read.
  auto outside = download_media("/etc/passwd", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "url_blocked");
}

TEST_F(WallpaperFetchTest, ProbeAsksForTheHeadAndScreensTheAnswer) {
  // The partial answer claims to be a PNG and starts like one, but its 31 bytes are not enough, so
  // a good type and signature alone do not pass.
  const std::pair<std::string, bool> cases[] = {
      {base + "/media/full.png", true},    {base + "/media/page", false},
      {base + "/media/vector.svg", false}, {base + "/media/range", false},
      {base + "/media/gone", false},       {base + "/profile_images/a.png", false},
  };
  for (const auto& [url, want] : cases)
    EXPECT_EQ(probe_media_url(url, skin_net::resolve_host), want) << url;
  // The server's log is searched because the result cannot show how much was asked for; bytes 0 to
  // 2047 are the first 2048.
  bool ranged = false;
  for (const auto& r : server.requests())
    if (r["path"] == "/media/full.png" && r["headers"].value("range", "") == "bytes=0-2047")
      ranged = true;
  EXPECT_TRUE(ranged);
}

}  // namespace
}  // namespace vorrel::wallpaper_source
