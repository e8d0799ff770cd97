// The tunnel adapter: recognising the public URL in the program's output, the stale container
// listing, and the adapter choice, start, HTTP/2 retry and teardown against the stand-ins of
// `cloudflared` and `docker` (tests/standins/tunnel).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "mirror/tunnel.hpp"
#include "mirror_fixture.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mirror::tunnel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The adjacent literals join into one `name@sha256:` reference whose sixteen-digit run is repeated
// four times, giving the 64 hex digits of a SHA-256 digest.
constexpr std::string_view kImage =
    "cloudflare/"
    "cloudflared@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(TunnelUrl, ThePublicUrlIsFoundInTheProgramsLines) {
  struct Case {
    std::string line;
    std::optional<std::string> url;
  };
  // Closing punctuation is shed but a final slash stays: `.../),` yields the URL ending in `/`. A
  // glued prefix such as `url=` is accepted for trycloudflare.com, while a cloudflareaccess.com
  // address is dropped when something is glued before it or a full stop follows it.
  const std::vector<Case> cases = {
      {"INF |  https://a-b.trycloudflare.com  |", "https://a-b.trycloudflare.com"},
      {"see https://x.trycloudflare.com/),", "https://x.trycloudflare.com/"},
      {"url=https://glued.trycloudflare.com, ok", "https://glued.trycloudflare.com"},
      {"https://id.cfargotunnel.com", "https://id.cfargotunnel.com"},
      {"'https://team.cloudflareaccess.com',", "https://team.cloudflareaccess.com"},
      {"https://team.cloudflareaccess.com.", std::nullopt},
      {"x=https://team.cloudflareaccess.com", std::nullopt},
      {"https://example.com only", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_public_url(c.line), c.url) << c.line;
}

TEST(TunnelStale, ContainerIdsAreTheHexLinesOfTheListing) {
  // Blank lines vanish, surrounding spaces are trimmed and letter case is kept. `WARNING: x` is
  // not hex, and 65 digits are one more than a full container id has, so two of the five lines
  // survive.
  EXPECT_EQ(stale_container_ids("abc123\n\n  DEF456 \nWARNING: x\n" + std::string(65, 'a') + "\n"),
            (std::vector<std::string>{"abc123", "DEF456"}));
  std::string many;
  // The ids run from `ab0` to `ab39`, forty different valid ones, so the 32 below can only come
  // from a cap on the result.
  for (int i = 0; i < 40; ++i) many += "ab" + std::to_string(i) + "\n";
  EXPECT_EQ(stale_container_ids(many).size(), 32u);
}

TEST(TunnelDocker, OnlyADigestPinnedImageRunsOnTheHostNetwork) {
  EXPECT_TRUE(image_pinned(kImage));
  // In turn: a tag in place of a digest, a leading dash (which a command line would take for an
  // option) with a digest of four digits, an empty value, and a full digest with no image name
  // before it.
  for (std::string_view bad :
       {"cloudflare/cloudflared:latest", "-x@sha256:0123", "",
        "@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})
    EXPECT_FALSE(image_pinned(bad)) << bad;
  auto argv = command_line(Docker{"docker", std::string(kImage), "c1"}, 4000, true);
  EXPECT_EQ(argv, (std::vector<std::string>{
                      "docker", "run", "--rm", "--name", "c1", "--label", "zuz.urorazadi.mirror=1",
                      "--network", "host", std::string(kImage), "tunnel", "--url",
                      "http://127.0.0.1:4000", "--protocol", "http2", "--no-autoupdate"}));
}

// The stand-ins first on PATH (or only docker), a script for them, short limits, and what they
// recorded; everything put back when it goes.
class StandinScript {
 public:
  // `limits()` hands out shared state, so the initialiser copies it before the body shortens it;
  // the destructor writes that copy back for the tests that follow.
  StandinScript() : root_(vorrel::testing::make_temp_dir("vorrel-tunnel-")), saved_(limits()) {
    // This value shows up in an expected message, "did not become ready within 2s"; change both
    // together.
    limits().host_binary = std::chrono::seconds(2);
    limits().docker = std::chrono::seconds(3);
    limits().docker_command = std::chrono::milliseconds(1500);
    env_.set("VORREL_TUNNEL_STANDIN", (root_ / "script.json").string());
    env_.set("VORREL_TUNNEL_RECORD", (root_ / "record.jsonl").string());
    env_.set("VORREL_MIRROR_CLOUDFLARED_IMAGE", std::string(kImage));
  }
  // The environment is restored before the folder goes, so no variable is left naming a deleted
  // path.
  ~StandinScript() {
    limits() = saved_;
    env_.restore();
    fs::remove_all(root_);
  }
  // PATH is replaced, not extended, so a cloudflared installed elsewhere on the machine is not
  // picked up, while the system tools stay reachable. Each call overwrites the script, and the
  // temporary stream closes at the end of its statement, so the file is complete before a program
  // is started. The record is left as it was.
  void use(std::string_view folder, const json& script) {
    env_.set("PATH", (fs::path(VORREL_SOURCE_DIR) / "tests/standins/tunnel" / folder).string() +
                         ":/usr/bin:/bin");
    std::ofstream(root_ / "script.json") << script.dump();
  }
  void set(const std::string& name, const std::string& value) { env_.set(name, value); }
  void forget() { fs::remove(root_ / "record.jsonl"); }
  std::vector<json> recorded() const {
    std::vector<json> out;
    std::ifstream in(root_ / "record.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  fs::path root_;
  Limits saved_;
  vorrel::testing::ScopedEnv env_;
};

class TunnelStandins : public ::testing::Test {
 protected:
  void use(std::string_view folder, const json& script) { standins_.use(folder, script); }
  std::vector<json> recorded() const { return standins_.recorded(); }
  // The URL line alone does not make a tunnel live; the "Registered tunnel connection" line is
  // needed too. With `ignore_term` the program outlasts SIGTERM, so a teardown has to go further.
  static json live(bool ignore_term = false) {
    return {{"lines",
             {"starting", "INF |  https://quick-one.trycloudflare.com/  |",
              "INF Registered tunnel connection connIndex=0"}},
            {"ignore_term", ignore_term}};
  }
  StandinScript standins_;
};

TEST_F(TunnelStandins, AHostTunnelGoesLiveAndItsTeardownEndsTheGroup) {
  use("bin", {{"cloudflared", live(true)}});
  auto adapter = select_adapter(4000);
  ASSERT_TRUE(adapter) << adapter.error();
  ASSERT_TRUE(std::holds_alternative<HostBinary>(*adapter));
  auto started = start_tunnel(*adapter, 4000, false);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->second, "https://quick-one.trycloudflare.com");
  // The stand-in sets its SIGTERM handler before it prints a line: it is in place by now.
  const auto child = started->first.child;
  // The tunnel is moved away here, so the copy of `child` taken above is what keeps the pid at
  // hand for the checks below.
  stop_tunnel(std::move(started->first));
  auto rec = recorded();
  ASSERT_GE(rec.size(), 2u);
  EXPECT_EQ(rec[0]["argv"], json({"tunnel", "--url", "http://127.0.0.1:4000", "--no-autoupdate"}));
  EXPECT_EQ(rec[1]["signal"], "SIGTERM");
  // The program ignored SIGTERM; the SIGKILL 200 ms later ended it all the same.
  (void)vorrel::testing::eventually([&] { return ::kill(child->pid(), 0) != 0; });
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that has
  // not been reaped still exists, so the wait above covers the reaping as well. Its own result is
  // ignored because this line decides.
  EXPECT_NE(::kill(child->pid(), 0), 0);
}

TEST_F(TunnelStandins, TheOutputDecidesAFailedStart) {
  struct Case {
    json run;
    std::string message;
  };
  // The first two programs exit, without a URL and then with a URL but no registration. The third
  // keeps running and says nothing useful, so only the time limit ends it. None of these is
  // retryable, unlike the QUIC failure in the next test.
  const std::vector<Case> cases = {
      {{{"lines", {"no url"}}, {"then", "exit"}},
       "cloudflared exited before printing a public URL"},
      {{{"lines", {"https://a.trycloudflare.com"}}, {"then", "exit"}},
       "cloudflared printed URL but never 'Registered tunnel connection'"},
      {{{"lines", {"waiting"}}}, "cloudflared did not become ready within 2s"},
  };
  for (const auto& c : cases) {
    use("bin", {{"cloudflared", c.run}});
    auto started = start_tunnel(HostBinary{"cloudflared"}, 4000, false);
    ASSERT_FALSE(started) << c.message;
    EXPECT_EQ(started.error().message, c.message);
    EXPECT_FALSE(started.error().retryable);
  }
}

TEST_F(TunnelStandins, DockerRemovesStaleContainersAndRetriesOverHttp2) {
  logging::Capture logs;
  // Two QUIC errors make the failure even with an unrelated line between them, so they need not be
  // consecutive.
  json quic = {
      {"lines", {"ERR QUIC handshake timeout", "noise", "ERR failed to dial quic: timeout"}}};
  use("only_docker",
      {{"docker", {{"ps", "abc123\n\nDEF456\n"}, {"run", quic}, {"run_http2", live()}}}});
  auto adapter = select_adapter(4000);
  ASSERT_TRUE(adapter) << adapter.error();
  auto first = start_tunnel(*adapter, 4000, false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message,
            "cloudflared QUIC transport failed repeatedly before registration");
  EXPECT_TRUE(first.error().retryable);
  // The test makes the second attempt itself: `start_tunnel` reports a retryable failure and
  // leaves the retry to its caller.
  auto second = start_tunnel(*adapter, 4000, true);
  ASSERT_TRUE(second) << second.error().message;
  stop_tunnel(std::move(second->first));
  std::vector<json> argv;
  // Signals are recorded in the same file without an `argv`, so they are filtered out to keep the
  // indexes below on commands.
  for (auto& r : recorded())
    if (r.contains("argv")) argv.push_back(r["argv"]);
  ASSERT_GE(argv.size(), 4u);
  // Docker combines filters of different kinds, so a container must match both the name and the
  // label to be listed; `--all` brings in the stopped ones.
  EXPECT_EQ(argv[1], json({"ps", "--all", "--quiet", "--filter", "name=vorrel-mirror-cloudflared-",
                           "--filter", "label=zuz.urorazadi.mirror=1"}));
  EXPECT_EQ(argv[2], json({"rm", "--force", "abc123", "DEF456"}));
  auto removed = logs.find("mirror stale Docker tunnels removed");
  ASSERT_TRUE(removed);
  // The blank line in the listing is not counted: three lines, two ids.
  EXPECT_EQ(removed->fields[0].value, "2");
  // The teardown removes the container before it signals the group.
  EXPECT_EQ(argv.back()[0], "rm");
  EXPECT_EQ(logs.count("mirror Docker tunnel removed"), 2u);  // the QUIC failure's and the stop's
}

TEST_F(TunnelStandins, TheAdapterChoiceNamesWhatIsMissing) {
  struct Case {
    std::string folder;
    json docker;
    std::string image;
    std::string tail;
  };
  // Each case fails one step later than the one before: finding the CLI, the image reference, the
  // daemon check (hanging, then failing), listing stale containers, removing them.
  const std::vector<Case> cases = {
      {"none", json::object(), std::string(kImage),
       "Docker CLI is unavailable — install cloudflared, or install/start Docker Desktop, or set "
       "VORREL_MIRROR_NO_TUNNEL=1"},
      {"only_docker", json::object(), "cloudflare/cloudflared:latest",
       "no pinned Docker image — set VORREL_MIRROR_CLOUDFLARED_IMAGE to name@sha256:…, or set "
       "VORREL_MIRROR_NO_TUNNEL=1"},
      {"only_docker",
       {{"info", "hang"}},
       std::string(kImage),
       "Docker daemon check timed out — start Docker Desktop and retry, or set "
       "VORREL_MIRROR_NO_TUNNEL=1"},
      {"only_docker",
       {{"info", "fail"}},
       std::string(kImage),
       "Docker daemon is unavailable — start Docker Desktop and retry, or set "
       "VORREL_MIRROR_NO_TUNNEL=1"},
      {"only_docker",
       {{"ps_fail", true}},
       std::string(kImage),
       "stale Docker mirror cleanup could not be checked — restart Docker Desktop and retry"},
      {"only_docker",
       {{"ps", "abc\n"}, {"rm_fail", true}},
       std::string(kImage),
       "stale Docker mirror containers could not be removed — restart Docker Desktop and retry"},
  };
  for (const auto& c : cases) {
    use(c.folder, {{"docker", c.docker}});
    // This must follow the constructor, which set the pinned image, and be repeated for each case,
    // since the variable keeps its value between them.
    standins_.set("VORREL_MIRROR_CLOUDFLARED_IMAGE", c.image);
    // Clearing the record keeps the emptiness check below about this case alone.
    standins_.forget();
    auto adapter = select_adapter(4000);
    ASSERT_FALSE(adapter) << c.tail;
    EXPECT_EQ(adapter.error(), "cloudflared not found on PATH and " + c.tail);
    if (c.image != kImage) {
      EXPECT_TRUE(recorded().empty());  // no docker command at all
    }
  }
}

class TunnelHost : public testing::MirrorFixture {};

TEST_F(TunnelHost, WithoutEitherProgramTheMirrorStaysUpLocally) {
  vorrel::testing::ScopedEnv env;
  env.set("PATH", "/nonexistent");
  // Default settings replace the fixture's, which had `no_tunnel` set; without this the start
  // would never look for a program.
  MirrorSettings s;
  host_->replace_settings(s);
  // `start()` asserts that the host started, so a tunnel that cannot be opened shows in the status
  // and does not fail the start.
  start();
  auto status = host_->status();
  EXPECT_EQ(status["phase"], "error");
  EXPECT_TRUE(status["error"].get<std::string>().starts_with(
      "cloudflared not found on PATH and Docker CLI is unavailable"));
  EXPECT_EQ(get(base() + "api/health").status, 200);
}

}  // namespace
}  // namespace vorrel::mirror::tunnel

namespace vorrel::mirror::tunnel {
namespace {

class TunnelLive : public testing::MirrorFixture {
 protected:
  void SetUp() override {
    // The base goes first because it creates `host_`, which the last line here uses.
    MirrorFixture::SetUp();
    json quic = {{"lines", {"ERR quic timeout", "ERR quic timeout"}}};
    // The two final slashes test the joining of the public link, which is expected to have a
    // single slash before `t/`.
    json up = {{"lines", {"https://live-one.trycloudflare.com//", "Registered tunnel connection"}}};
    standins_.use("only_docker", {{"docker", {{"run", quic}, {"run_http2", up}}}});
    host_->replace_settings(MirrorSettings{});
  }
  StandinScript standins_;
};

TEST_F(TunnelLive, ADockerTunnelGoesLiveOverHttp2AndItsStopRemovesTheContainerFirst) {
  logging::Capture logs;
  // Both attempts happen inside this call: the QUIC failure, then HTTP/2. The status can therefore
  // be read at once.
  start();
  auto status = host_->status();
  EXPECT_EQ(status["phase"], "live");
  EXPECT_EQ(status["publicUrl"], "https://live-one.trycloudflare.com/t/" + token_ + "/");
  EXPECT_TRUE(logs.find("mirror Docker tunnel retrying with HTTP/2 transport"));
  host_->stop();
  // Commands and signals go into one list, by first argument or signal name, so that their
  // relative order can be checked.
  std::vector<std::string> order;
  for (const auto& r : standins_.recorded()) {
    order.push_back(r.contains("signal") ? r["signal"].get<std::string>()
                                         : r["argv"][0].get<std::string>());
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "rm");  // the container goes before any signal
  EXPECT_EQ(order.back(), "SIGTERM");
  const auto records = logs.records();
  std::vector<std::string> stops;
  for (const auto& r : records)
    if (r.message.starts_with("mirror tunnel adapter stopped") ||
        r.message.starts_with("mirror host stop requested"))
      stops.push_back(r.message);
  // Equality also shows that the failed QUIC attempt logs no "adapter stopped" of its own.
  EXPECT_EQ(stops, (std::vector<std::string>{"mirror tunnel adapter stopped",
                                             "mirror host stop requested (token invalidated)"}));
}

}  // namespace
}  // namespace vorrel::mirror::tunnel

namespace vorrel::mirror::tunnel {
namespace {

TEST_F(TunnelLive, TheStatusNoticesAnEndedTunnelOnceAndKeepsTheLink) {
  start();
  const auto live = host_->status();
  std::optional<int> pid;
  // Two runs were recorded, and the QUIC one has already failed. Only the command mentioning http2
  // belongs to the live tunnel, so its pid is the one to kill.
  for (const auto& r : standins_.recorded()) {
    if (r.contains("argv") && r["argv"][0] == "run" &&
        r["argv"].dump().find("http2") != std::string::npos)
      pid = r["pid"].get<int>();
  }
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  // The capture starts after the tunnel went live, so the count at the end concerns the exit
  // alone.
  logging::Capture logs;
  nlohmann::ordered_json status;
  (void)vorrel::testing::eventually([&] {
    status = host_->status();
    return status["phase"] == "tunnel_dead";
  });
  EXPECT_EQ(status["phase"], "tunnel_dead");
  EXPECT_EQ(status["error"], "cloudflared tunnel process exited");
  EXPECT_EQ(status["publicUrl"], live["publicUrl"]);
  // One more query after the end was noticed: it must not log the exit again, so the count stays
  // at one.
  host_->status();
  EXPECT_EQ(logs.count("mirror cloudflared process exited"), 1u);
}

}  // namespace
}  // namespace vorrel::mirror::tunnel
