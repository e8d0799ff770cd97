// The streaming-JSON probe against the CLI stand-in, and the network probe against local HTTPS
// fakes.
#include "diagnostics/probes.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "agent_cli/cli_probe.hpp"
#include "platform/proxy.hpp"
#include "settings/secrets.hpp"
#include "support/json_order.hpp"
#include "support/standin_env.hpp"

namespace vorrel::probes {
namespace {

using nlohmann::json;

TEST(StreamingGate, ReadsTheFirstVersionToken) {
  struct Case {
    const char* text;
    int gate;
  } cases[] = {{"vorrel 0.2.116 (abc)", 0},
               {"vorrel 0.2.117 (abc)", 1},
               {"v0.3.0-beta", 1},
               {"1.0.0", 1},
               {"0.1.999", 0},
               {"no version here", 2},
               {"", 2}};
  for (const auto& c : cases) EXPECT_EQ(streaming_json_supported(c.text), c.gate) << c.text;
}

TEST(CapProbeOutput, MasksThenCutsAtACharacterBoundary) {
  EXPECT_EQ(cap_probe_output(std::string(8, 'a'), 8), std::string(8, 'a'));
  EXPECT_EQ(cap_probe_output(std::string(9, 'a'), 8), std::string(8, 'a') + "\u2026");
  // "é" is two bytes: a cut in its middle backs off before it.
  EXPECT_EQ(cap_probe_output("abcdefg\u00e9", 8), "abcdefg\u2026");
  EXPECT_EQ(cap_probe_output("Authorization: Bearer abcdefghijklmnopqrstuvwxy", 1000)
                .find("abcdefghijklmnopqrstuvwxy"),
            std::string::npos);
}

class StreamingProbe : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    cli_probe::clear_cli_version_cache();
    secrets::forget_cached_secrets();
  }
  void TearDown() override {
    cli_probe::clear_cli_version_cache();
    secrets::forget_cached_secrets();
  }
  void configure(const std::string& version, json rules = json::array()) {
    standin.write_config({{"vorrel", {{"version", version}, {"commands", rules}}}});
  }
  std::vector<json> probe_runs() const {
    std::vector<json> out;
    for (auto& s : standin.events("start"))
      if (s["options"].contains("-p")) out.push_back(s);
    return out;
  }
};

TEST_F(StreamingProbe, TooOldOrUnreadableVersionRunsNothing) {
  configure("vorrel 0.2.116 (abc)");
  auto out = core::records::to_json(probe_streaming_json({}));
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["supported"], false);
  EXPECT_EQ(out["version"], "vorrel 0.2.116 (abc)");
  EXPECT_EQ(out["error"], "CLI too old for ACP-shaped streaming-json (need \u2265 0.2.117)");
  EXPECT_EQ(out["args"], json({"--no-auto-update", "-p", std::string(kDefaultProbePrompt),
                               "--max-turns", "1", "--always-approve"}));
  EXPECT_EQ(out["usedStreamingJson"], false);
  EXPECT_EQ(out["durationMs"], 0);
  EXPECT_TRUE(probe_runs().empty());

  cli_probe::clear_cli_version_cache();
  configure("vorrel build (dev)");
  out = core::records::to_json(probe_streaming_json({}));
  EXPECT_TRUE(out["supported"].is_null());
  EXPECT_EQ(out["error"],
            "Could not soft-enable --output-format streaming-json (unknown CLI version)");
  EXPECT_TRUE(probe_runs().empty());
}

TEST_F(StreamingProbe, LargeOutputIsDrainedMaskedAndCapped) {
  standin.write_file("data/secrets.json", R"({"officialApiKey":"official-key-987"})");
  const std::string line = "{\"type\":\"chunk\",\"text\":\"" + std::string(1000, 'x') + "\"}";
  json lines = json::array({"{\"key\":\"official-key-987\"}"});
  for (int i = 0; i < 300; ++i) lines.push_back(line);  // about 300 KiB
  configure("vorrel 0.2.117 (abc)", json::array({{{"contains", {"streaming-json"}},
                                                  {"stdout", lines},
                                                  {"stderr", "warming up"},
                                                  {"exit", 0}}}));
  const auto dir = standin.root() / "proj";
  std::filesystem::create_directories(dir);
  auto out = core::records::to_json(
      probe_streaming_json({.prompt = std::string("  hi  "), .cwd = dir.string()}));
  EXPECT_EQ(out["ok"], true) << out.dump().substr(0, 400);
  EXPECT_EQ(out["supported"], true);
  EXPECT_EQ(out["args"],
            json({"--no-auto-update", "-p", "hi", "--max-turns", "1", "--always-approve", "--cwd",
                  dir.string(), "--output-format", "streaming-json"}));
  EXPECT_EQ(out["exitCode"], 0);
  EXPECT_TRUE(out["error"].is_null());
  const auto text = out["stdout"].get<std::string>();
  EXPECT_EQ(text.size(), kProbeStdoutCap + std::string("\u2026").size());
  EXPECT_TRUE(text.ends_with("\u2026"));
  EXPECT_EQ(text.find("official-key-987"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\"key\":\"[REDACTED]\"}")) << text.substr(0, 60);
  EXPECT_EQ(out["stderr"], "warming up\n");
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "supported", "version", "minVersion", "binary",
                                            "args", "usedStreamingJson", "exitCode", "stdout",
                                            "stderr", "timedOut", "error", "durationMs"}));
  auto runs = probe_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], dir.string());
}

TEST_F(StreamingProbe, ExitStatusDecidesOnlyWithoutOutput) {
  configure("vorrel 0.2.117 (abc)",
            json::array({{{"contains", {"streaming-json"}}, {"stderr", "boom"}, {"exit", 2}}}));
  auto out =
      core::records::to_json(probe_streaming_json({.cwd = std::string("/nonexistent/folder")}));
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["exitCode"], 2);
  EXPECT_EQ(out["error"], "probe exit 2");
  // A missing folder is still named to the CLI, but the run happens elsewhere.
  auto runs = probe_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0]["cwd"], "/nonexistent/folder");

  configure("vorrel 0.2.117 (abc)",
            json::array({{{"contains", {"streaming-json"}}, {"stdout", "ok"}, {"exit", 1}}}));
  out = core::records::to_json(probe_streaming_json({}));
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["exitCode"], 1);
  EXPECT_TRUE(out["error"].is_null());
}

TEST_F(StreamingProbe, HangIsKilledWithItsGroup) {
  configure(
      "vorrel 0.2.117 (abc)",
      json::array({{{"contains", {"streaming-json"}}, {"stdout", "partial"}, {"hang", true}}}));
  auto out =
      core::records::to_json(probe_streaming_json({.limit = std::chrono::milliseconds(1500)}));
  EXPECT_EQ(out["timedOut"], true);
  EXPECT_EQ(out["ok"], false);
  EXPECT_TRUE(out["exitCode"].is_null());
  EXPECT_EQ(out["error"], "probe timed out after 45s");
  EXPECT_EQ(out["stdout"], "partial\n");
  auto runs = probe_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(::kill(runs[0]["pid"].get<pid_t>(), 0), 0);
}

TEST_F(StreamingProbe, WithoutCliNothingRuns) {
  standin.set_env("PATH", "/nonexistent");
  auto out = core::records::to_json(probe_streaming_json({}));
  EXPECT_EQ(out["error"], "CLI binary not found");
  EXPECT_TRUE(out["binary"].is_null());
  EXPECT_TRUE(out["args"].empty());
}

class NetworkProbe : public ::testing::Test {
 protected:
  void TearDown() override { proxy::set_effective_proxy_resolver(nullptr); }
};

TEST_F(NetworkProbe, ReachableDownAndProxyShownWithoutPassword) {
  const auto ca_dir = vorrel::testing::make_temp_dir("vorrel-netprobe-ca-");
  auto server = [&](json routes) {
    return std::make_unique<vorrel::testing::FakeServer>(vorrel::testing::FakeServerOptions{
        .routes = std::move(routes), .tls = true, .ca_dir = ca_dir});
  };
  auto auth = server(
      {{"routes", {{{"path", "/.well-known/openid-configuration"}, {"json", {{"issuer", "x"}}}}}}});
  auto chat = server({{"routes", json::array()}, {"fallback", {{"status", 404}}}});
  auto api = server({{"routes", {{{"path", "/"}, {"status", 500}}}}});
  vorrel::testing::ScopedEnv env;
  auto host = [](const auto& s) { return "127.0.0.1:" + std::to_string(s->port()); };
  env.set("VORREL_APP_AUTH_HOST", host(auth));
  env.set("VORREL_APP_CLI_CHAT_HOST", host(chat));
  env.set("VORREL_APP_API_HOST", host(api));
  env.set("VORREL_APP_NET_PROBE_CA_FILE", auth->ca_path().string());
  proxy::set_effective_proxy_resolver([] {
    return proxy::EffectiveProxy{.decision = proxy::ProxyDecision::Use,
                                 .source = proxy::ProxySource::Manual,
                                 .url = "http://alice:pr0xy-s3cret@127.0.0.1:9/"};
  });

  // as the command answers it: written in the order the record gives its keys
  const auto sent =
      core::records::to_json<nlohmann::ordered_json>(network_probe(default_network_probe_input()));
  EXPECT_EQ(vorrel::testing::first_unsorted_object(sent), std::nullopt) << sent.dump();
  auto out = json(sent);
  ASSERT_EQ(out["targets"].size(), 3u) << out.dump();
  EXPECT_EQ(out["allOk"], true) << out.dump();
  EXPECT_EQ(out["targets"][0]["key"], "auth");
  EXPECT_EQ(out["targets"][0]["url"],
            "https://" + host(auth) + "/.well-known/openid-configuration");
  EXPECT_EQ(out["targets"][0]["status"], 200);
  EXPECT_EQ(out["targets"][1]["status"], 404);
  EXPECT_EQ(out["targets"][2]["status"], 500);  // an error status still answers
  EXPECT_EQ(out["effective"],
            json({{"decision", "use"}, {"source", "manual"}, {"url", "http://127.0.0.1:9"}}));
  EXPECT_EQ(out.dump().find("pr0xy-s3cret"), std::string::npos);
  EXPECT_EQ(auth->requests().at(0)["headers"]["user-agent"], "vorrel-app-net-probe");

  chat->stop();
  out = core::records::to_json<nlohmann::json>(network_probe(default_network_probe_input()));
  EXPECT_EQ(out["allOk"], false);
  EXPECT_EQ(out["targets"][1]["ok"], false);
  EXPECT_FALSE(out["targets"][1]["error"].get<std::string>().empty());
  EXPECT_FALSE(out["targets"][1].contains("status"));
  EXPECT_TRUE(out["targets"][1]["millis"].is_number_unsigned());
  EXPECT_EQ(out["targets"][2]["ok"], true);  // the next target is still probed
  std::error_code ec;
  std::filesystem::remove_all(ca_dir, ec);
}

}  // namespace
}  // namespace vorrel::probes
