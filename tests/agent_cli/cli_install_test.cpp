/*
 * Drives the installer end to end against two mirror folders behind one local server. An install
 * resolves the version, downloads the build, checks its SHA-256, runs it once with `--version` and
 * only then links it into the bin folder, and the tests stop or disturb it at these stages. A test
 * fills the mirrors first, then calls serve(), and only after that config() or install(), which
 * need the server's address. What an install leaves behind is judged by the files in the test's
 * home and by what cli_probe finds there.
 */
#include "agent_cli/cli_install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_test_env.hpp"
#include "agent_cli/fake_http.hpp"
#include "core/logging.hpp"
#include "support/temp_guard.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::cli_install {
namespace {

namespace fs = std::filesystem;

// A binary of at least 1024 bytes that records each run in `marker` and answers `--version`.
std::string marked_binary(const std::string& version, const fs::path& marker,
                          const std::string& on_version = "") {
  // The marker line comes first, so any start of the file leaves a trace, whatever its arguments.
  // `on_version` is placed ahead of the argument check and therefore also runs on every start.
  std::string s = "#!/bin/sh\necho run >> " + marker.string() + "\n" + on_version +
                  "\nif [ \"$1\" = \"--version\" ]; then echo 'vorrel " + version +
                  " (mirror)'; fi\nexit 0\n";
  while (s.size() < 1100) s += "#" + std::string(70, '=') + "\n";
  // The padding lines are shell comments after `exit 0`, so they add 72 bytes each without
  // changing what the script does.
  return s;
}

struct InstallTest : cli_test::CliEnv {
  fs::path mirror_a, mirror_b;
  // Held by pointer because the server starts only once a test has chosen its routes, and a test
  // may replace it with a new one.
  std::unique_ptr<cli_test::FakeHttp> server;
  std::vector<CliInstallProgress> events;
  const std::string platform = platform_word();

  void SetUp() override {
    CliEnv::SetUp();
    mirror_a = root / "mirror-a";
    mirror_b = root / "mirror-b";
    fs::create_directories(mirror_a);
    fs::create_directories(mirror_b);
    // An install removes and replaces files in its downloads folder and links in the bin folder
    // of the home it finds: both must be this test's.
    ASSERT_TRUE(vorrel::testing::path_under(cli_probe::downloads_dir(), root));
    // A fatal failure in SetUp makes gtest skip the test body, so no install starts when either
    // folder lies elsewhere.
    ASSERT_TRUE(vorrel::testing::path_under(platform::paths::home_dir(), root));
  }

  // Extra routes go in front of the folder routes, so a test can make a single path fail or
  // redirect although the mirror folder holds a file for it.
  void serve(nlohmann::json extra_routes = nlohmann::json::array()) {
    auto routes = extra_routes;
    routes.push_back({{"pathPrefix", "/a/cli"}, {"dir", mirror_a.string()}});
    routes.push_back({{"pathPrefix", "/b/cli"}, {"dir", mirror_b.string()}});
    server = std::make_unique<cli_test::FakeHttp>(routes, true, root / "ca");
  }

  InstallConfig config() {
    InstallConfig c = default_config();
    // The order matters: a is the first mirror and b the second, which the fallback tests rely on.
    c.mirrors = {server->base_url() + "/a/cli", server->base_url() + "/b/cli"};
    c.ca_file = server->ca();
    // A short limit keeps the test with the hanging build quick; its expected message quotes these
    // 2 seconds.
    c.probe_limit = std::chrono::seconds(2);
    return c;
  }

  std::expected<CliInstallResult, std::string> install(bool allow_unverified = false) {
    // Dropping the events of an earlier call lets a test install twice and still see one run's
    // progress.
    events.clear();
    return install_cli_latest([this](const CliInstallProgress& p) { events.push_back(p); },
                              allow_unverified, config());
  }

  fs::path bin() { return home / ".vorrel" / "bin"; }
};

TEST_F(InstallTest, DownloadsVerifiesProbesAndLinksWithProgressEvents) {
  auto file = cli_test::build_mirror(mirror_a, "0.2.152", platform, {"SHA256SUMS"});
  serve();
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  const auto final_path = home / ".vorrel" / "downloads" / file;
  EXPECT_EQ(result->checksum_verified, true);
  EXPECT_EQ(result->sha256, sha256_file(final_path));
  EXPECT_EQ(result->mirror_used, server->base_url() + "/a/cli");
  EXPECT_EQ(result->version, "vorrel 0.2.152 (mirror)");
  EXPECT_EQ(result->path, (bin() / "vorrel").string());
  // The links are relative to the bin folder, and both names lead to the same downloaded file.
  EXPECT_EQ(fs::read_symlink(bin() / "vorrel"), fs::path("../downloads") / file);
  EXPECT_EQ(fs::read_symlink(bin() / "agent"), fs::path("../downloads") / file);
  EXPECT_EQ(fs::status(final_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Besides the build, only the record of verified downloads and lock files may remain, so a
  // leftover part file fails here.
  for (const auto& e : fs::directory_iterator(home / ".vorrel" / "downloads")) {
    auto name = e.path().filename().string();
    EXPECT_TRUE(name == file || name == ".verified.json" || name.ends_with(".lock")) << name;
  }
  EXPECT_TRUE(cli_probe::verified_download_names().contains(file));

  std::vector<std::string> phases;
  // Repeated events of one phase are folded together, because the number of download reports is of
  // no interest, only the order of the phases.
  for (const auto& e : events)
    if (phases.empty() || phases.back() != e.phase) phases.push_back(e.phase);
  EXPECT_EQ(phases,
            (std::vector<std::string>{"resolving", "downloading", "verifying", "linking", "done"}));
  EXPECT_EQ(events.front().message, "Resolving latest Vorrel Build version…");
  EXPECT_EQ(events.back().percent, 100.0);
  EXPECT_EQ(events.back().message,
            "Installed vorrel 0.2.152 (mirror) (sha256 " + result->sha256->substr(0, 12) + ")");
  auto json = to_json(events.back());
  // The last event has no byte count, and the key is left out of the JSON.
  EXPECT_FALSE(json.contains("bytesDownloaded"));

  auto probe = cli_probe::resolve_cli(std::nullopt);
  EXPECT_EQ(probe.path, (bin() / "vorrel").string());
  EXPECT_EQ(probe.version, "vorrel 0.2.152 (mirror)");
}

// A good 0.2.152 is installed first, so every refusal can be checked against a CLI that must keep
// working. The build offered afterwards is 0.2.153, whose marker file would betray a run.
TEST_F(InstallTest, WrongOrMissingChecksumIsRefusedBeforeTheBinaryRunsAndThePreviousCliStays) {
  cli_test::build_mirror(mirror_a, "0.2.152", platform, {"sha256"});
  serve();
  ASSERT_TRUE(install());
  const auto marker = root / "ran";
  struct Case {
    std::vector<std::string> checksums;
    bool allow;
    std::string error_start;
  } cases[] = {
      {{"bad"}, false, "SHA-256 mismatch for vorrel-0.2.153-" + platform + ": got "},
      {{"bad"},
       true,
       "SHA-256 mismatch for vorrel-0.2.153-"},  // an allowance never overrides a mismatch
      {{}, false, "No published SHA-256 for vorrel-0.2.153-" + platform + ". Refusing install."},
  };
  for (const auto& c : cases) {
    // The mirror is emptied for each row, so that no checksum file of the row before is found.
    fs::remove_all(mirror_a);
    cli_test::build_mirror(mirror_a, "0.2.153", platform, c.checksums,
                           marked_binary("0.2.153", marker));
    auto result = install(c.allow);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_FALSE(fs::exists(marker)) << "the unverified download was run";
    auto probe = cli_probe::resolve_cli(std::nullopt);
    EXPECT_EQ(probe.version, "vorrel 0.2.152 (mirror)");
    for (const auto& e : fs::directory_iterator(home / ".vorrel" / "downloads"))
      EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
  }

  // Explicitly allowed: installed unverified, linked, but never a downloads-folder candidate.
  auto result = install(true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->checksum_verified, false);
  EXPECT_FALSE(cli_probe::verified_download_names().contains("vorrel-0.2.153-" + platform));
  // The unverified build is found through its link in the bin folder, not through the record of
  // verified downloads.
  EXPECT_EQ(cli_probe::resolve_cli(std::nullopt).version, "vorrel 0.2.153 (mirror)");

  // The variable grants the same allowance as the argument, which is false here.
  env.set("VORREL_CLI_ALLOW_UNVERIFIED", "yes");
  EXPECT_TRUE(install(false));
}

TEST_F(InstallTest, AHangingProbeRunIsKilledAndNothingIsLinked) {
  cli_test::build_mirror(mirror_a, "0.2.152", platform, {"SHA256SUMS"});
  serve();
  ASSERT_TRUE(install());
  const auto pid_file = root / "probe.pid";
  fs::remove_all(mirror_a);
  // `exec` turns the shell into the sleep, so the pid written to the file is that of the process
  // that hangs. The checksum is correct, which leaves the run itself as the only reason to stop
  // before linking.
  cli_test::build_mirror(
      mirror_a, "0.2.154", platform, {"SHA256SUMS"},
      marked_binary("0.2.154", root / "ran", "echo $$ > " + pid_file.string() + "; exec sleep 60"));
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "downloaded binary --version timed out after 2s");
  // The process must be gone by the time the error is returned.
  EXPECT_FALSE(cli_test::process_alive(std::stoi(cli_test::read_file(pid_file))));
  EXPECT_EQ(cli_probe::resolve_cli(std::nullopt).version, "vorrel 0.2.152 (mirror)");
}

// Two installs at once in one process (a second window, the setup wizard beside the settings page)
// share the part file's name: the second one starts while the first runs its download's
// `--version`, and both must end with the build in place.
TEST_F(InstallTest, AnInstallStartedWhileAnotherRunsWaitsForItAndBothSucceed) {
  // This file is a switch that works once: the first run of the build deletes it and sleeps 1.5 s,
  // and later runs answer at once.
  const auto slow = root / "slow";
  cli_test::write_file(slow, "", 0644);
  auto file = cli_test::build_mirror(mirror_a, "0.2.152", platform, {"SHA256SUMS"},
                                     marked_binary("0.2.152", root / "ran",
                                                   "if [ -e " + slow.string() + " ]; then rm -f " +
                                                       slow.string() + "; sleep 1.5; fi"));
  serve();
  auto c = config();
  // The fixture's limit of 2 s would leave little room above the 1.5 s sleep on a busy machine.
  c.probe_limit = std::chrono::seconds(10);
  std::optional<std::expected<CliInstallResult, std::string>> second;
  std::thread other;
  auto first = install_cli_latest(
      [&](const CliInstallProgress& p) {
        // The second install is started from inside the first one's progress callback, at the
        // report that precedes the `--version` run. The joinable check keeps it to one start. If
        // the installer changes this phase or percentage, no thread starts and the assertion after
        // the call says so.
        if (p.phase != "verifying" || p.percent != 92.0 || other.joinable()) return;
        other = std::thread([&] { second = install_cli_latest({}, false, c); });
      },
      false, c);
  ASSERT_TRUE(other.joinable());
  // `second` is written by the other thread, so it may be read only after the join.
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second && *second) << (second ? second->error() : "no answer");
  const auto final_path = home / ".vorrel" / "downloads" / file;
  // Both answers must name the hash of the file now in place, whichever install wrote it last.
  EXPECT_EQ(sha256_file(final_path), first->sha256);
  EXPECT_EQ(sha256_file(final_path), (*second)->sha256);
  EXPECT_EQ(fs::read_symlink(bin() / "vorrel"), fs::path("../downloads") / file);
  EXPECT_EQ(cli_probe::resolve_cli(std::nullopt).version, "vorrel 0.2.152 (mirror)");
  for (const auto& e : fs::directory_iterator(home / ".vorrel" / "downloads"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// A run ended in the middle of its download (the application killed or quit) leaves its part
// file, a whole build in size; the next install takes it away. Parts of a process still running
// and other files stay.
TEST_F(InstallTest, PartsLeftByEndedRunsAreRemovedByTheNextInstall) {
  // A child that exits at once and has been waited for yields a real pid whose process has ended.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // _exit leaves the forked copy without running exit handlers or the rest of the test program.
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto downloads = home / ".vorrel" / "downloads";
  // The version differs from the one installed below, since leftovers of older builds must go too.
  const std::string old = "vorrel-0.2.151-" + platform + "-";
  struct Case {
    std::string name;
    // A file goes only if its name is a build name followed by the pid of an ended process and
    // `.part`. An `x` before the number, another prefix or another ending is enough to keep it.
    bool stays;
  } cases[] = {
      {old + std::to_string(ended) + ".part", false},
      {"vorrel-0.2.152-" + platform + "-" + std::to_string(ended) + ".part", false},
      {old + std::to_string(::getppid()) + ".part", true},  // a process that still runs
      {old + "x" + std::to_string(ended) + ".part", true},
      {"other-" + std::to_string(ended) + ".part", true},
      {old + std::to_string(ended) + ".sha256", true},
  };
  for (const auto& c : cases) cli_test::write_file(downloads / c.name, std::string(4096, 'p'));
  cli_test::build_mirror(mirror_a, "0.2.152", platform, {"SHA256SUMS"});
  serve();
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(downloads / c.name), c.stays) << c.name;
}

// The pointer of a answers 503, so the version comes from b. The build is then asked of b first,
// although a leads the list, and its redirect points to an address under neither mirror, so the
// build finally comes from a.
TEST_F(InstallTest, PointerFallbackAndRedirectOffTheAllowListGoToTheOtherMirror) {
  cli_test::build_mirror(mirror_b, "0.2.152", platform, {"versioned"});
  cli_test::build_mirror(mirror_a, "0.2.152", platform, {"sha256"});
  auto routes = nlohmann::json::array();
  routes.push_back({{"path", "/a/cli/stable"}, {"status", 503}});
  routes.push_back({{"path", "/b/cli/vorrel-0.2.152-" + platform},
                    {"times", 2},
                    {"redirect", "https://127.0.0.1:9/x"}});
  serve(routes);
  // The capture has to exist before the install, because the refused redirects show only in the
  // log.
  logging::Capture capture;
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->mirror_used, server->base_url() + "/a/cli");  // b redirected off the list twice
  std::size_t off_list = 0;
  for (const auto& r : capture.records())
    if (r.message.find("download redirected off allowlist: https://127.0.0.1:9/x") !=
        std::string::npos)
      ++off_list;
  // Two records mean that b was tried twice before the installer moved on.
  EXPECT_EQ(off_list, 2u);
  EXPECT_GE(capture.count("cli_install version fail base=" + server->base_url() +
                          "/a/cli attempt=1: version probe " + server->base_url() +
                          "/a/cli/stable: HTTP 503 Service Unavailable"),
            1u);
}

// A version pointer must be a plain version on its first line. A leading `v`, an empty first line
// and a path behind the number are each refused, not repaired.
TEST_F(InstallTest, UnusablePointersAreRejected) {
  for (const char* body : {"v0.2.152\n", "\n0.2.152\n", "0.2.152/../../../evil\n"}) {
    // Both mirrors get the same body, since a good pointer on either would let the install go on.
    std::ofstream(mirror_a / "stable", std::ios::trunc) << body;
    std::ofstream(mirror_b / "stable", std::ios::trunc) << body;
    serve();
    auto c = config();
    // A pause of 1 ms keeps the repeated version requests from slowing the test.
    c.version_pause = std::chrono::milliseconds(1);
    auto result = install_cli_latest({}, false, c);
    ASSERT_FALSE(result);
    // The error names the last mirror asked, b, and shows the body as a JSON string, which makes
    // its line feeds visible.
    EXPECT_EQ(
        result.error(),
        "Could not resolve Vorrel Build version from any mirror. invalid version pointer from " +
            server->base_url() + "/b/cli/stable: " + nlohmann::json(body).dump());
    server.reset();
  }
  // The third body, used as part of a path, would climb out of the downloads folder to this name.
  EXPECT_FALSE(fs::exists(home / ".vorrel" / "evil"));
}

TEST(InstallText, ChecksumLinesSizesAndAllowList) {
  // The same digest in both cases of letter: a sum published in capitals is returned in lower
  // case.
  const std::string h(64, 'a'), H(64, 'A');
  const std::string file = "vorrel-0.2.152-linux-x86_64";
  struct Case {
    std::string body;
    std::optional<std::string> sum;
  } cases[] = {
      {h + "\n", h},
      {"# c\n\n" + H + "  *" + file + "\n", h},
      {h + "  dist/" + file + "\r\n", h},
      {h + "  vorrel-0.2.152-macos-x86_64\n", std::nullopt},
      {std::string(63, 'a') + "  " + file + "\n", std::nullopt},
      {h + "  x" + file + "\n", std::nullopt},
  };
  // A digest alone on its line is taken without a name. Otherwise the name must equal the file's
  // once a leading `*` or folder is removed, so a `macos` entry or one with an extra `x` gives
  // nothing. 63 digits are one short of a SHA-256.
  for (const auto& c : cases) EXPECT_EQ(find_checksum(c.body, file), c.sum) << c.body;

  // Kilobytes are shown without decimals and megabytes with one.
  EXPECT_EQ(format_size(1023), "1023 B");
  EXPECT_EQ(format_size(10'000), "10 KB");
  EXPECT_EQ(format_size(1'048'576), "1.0 MB");

  const std::vector<std::string> bases = {"https://m.example/cli"};
  // After the base the address must end or go on with `/`, so `/client` and `/cli@evil` fail
  // although they share the base's first letters. A `..` part and a different scheme are refused
  // too, while outer spaces are ignored.
  EXPECT_TRUE(is_allowlisted_url("https://m.example/cli/stable", bases));
  EXPECT_TRUE(is_allowlisted_url(" https://m.example/cli ", bases));
  EXPECT_FALSE(is_allowlisted_url("https://m.example/client", bases));
  EXPECT_FALSE(is_allowlisted_url("http://m.example/cli/stable", bases));
  EXPECT_FALSE(is_allowlisted_url("https://m.example/cli/../x", bases));
  EXPECT_FALSE(is_allowlisted_url("https://m.example/cli@evil/x", bases));
  // The port stays part of the host.
  EXPECT_EQ(mirror_host("https://m.example:8443/cli"), "m.example:8443");
}

// If a record that cannot be read were treated as empty, writing it back would lose the names of
// the other verified downloads. So record_download has to report failure and leave what is at that
// path alone.
TEST_F(InstallTest, ARecordOfDownloadsThatCannotBeReadIsNotReplaced) {
  const auto download = cli_probe::downloads_dir() / "vorrel-0.2.1-test";
  cli_test::write_file(download, marked_binary("0.2.1", root / "marker"));
  const auto manifest = cli_probe::verified_downloads_path();
  for (const auto& place : vorrel::testing::unreadable_places(root / "scratch")) {
    vorrel::testing::put_unreadable(manifest, place);
    EXPECT_FALSE(record_download(download, std::string(64, 'a'), true)) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(manifest, place));
  }
}
}  // namespace
}  // namespace vorrel::cli_install
