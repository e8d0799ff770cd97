#include "models/proxy.hpp"

#include <gtest/gtest.h>

#include "core/logging.hpp"

namespace vorrel::proxy {
namespace {

struct World {
  settings::AppSettings settings = settings::AppSettings::defaults();
  std::map<std::string, std::string> env;
  std::optional<SystemProxyTable> system;
  std::optional<std::string> pac;
  int system_reads = 0;

  EffectiveProxy resolve() {
    return resolve_effective_proxy({.load_settings = [this] { return settings; },
                                    .env = [this](const char* name) -> std::optional<std::string> {
                                      auto it = env.find(name);
                                      return it == env.end()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(it->second);
                                    },
                                    .system_proxy =
                                        [this] {
                                          ++system_reads;
                                          return system;
                                        },
                                    .fetch_pac = [this](std::string_view) { return pac; }});
  }
};

SystemProxyTable table(std::map<std::string, std::string> values,
                       std::vector<std::string> exceptions = {}) {
  return {.values = std::move(values), .exceptions = std::move(exceptions)};
}

TEST(EffectiveProxy, SettingsThenEnvironmentThenSystem) {
  const struct {
    const char* name;
    std::function<void(World&)> setup;
    EffectiveProxy want;
    int system_reads;
  } cases[] = {
      {"manual trimmed",
       [](World& w) {
         w.settings.proxy_mode = " Manual ";
         w.settings.proxy_url = " socks5://127.0.0.1:1080 ";
       },
       {ProxyDecision::Use, ProxySource::Manual, "socks5://127.0.0.1:1080", std::nullopt},
       0},
      {"manual without scheme",
       [](World& w) {
         w.settings.proxy_mode = "manual";
         w.settings.proxy_url = "127.0.0.1:7890";
       },
       {},
       0},
      {"none beats the environment",
       [](World& w) {
         w.settings.proxy_mode = "NONE";
         w.env["HTTPS_PROXY"] = "http://env:1";
       },
       {ProxyDecision::Direct, ProxySource::Direct, "", std::nullopt},
       0},
      {"blank variable does not count", [](World& w) { w.env["https_proxy"] = "  "; }, {}, 1},
      {"inherited variable",
       [](World& w) { w.env["ALL_PROXY"] = "x"; },
       {ProxyDecision::Inherit, ProxySource::Env, "", std::nullopt},
       0},
      {"system https wins",
       [](World& w) {
         w.system = table({{"HTTPSEnable", "1"},
                           {"HTTPSProxy", "10.0.0.2"},
                           {"HTTPSPort", "3128"},
                           {"HTTPEnable", "1"},
                           {"HTTPProxy", "10.0.0.1"},
                           {"HTTPPort", "8080"}});
       },
       {ProxyDecision::Use, ProxySource::SystemHttp, "http://10.0.0.2:3128", std::nullopt},
       1},
      {"enable must be exactly 1",
       [](World& w) {
         w.system = table({{"HTTPSEnable", "true"}, {"HTTPSProxy", "a"}, {"HTTPSPort", "1"}});
       },
       {},
       1},
      {"socks with merged bypass",
       [](World& w) {
         w.settings.proxy_no_proxy = " 10.1.2.3 , *.LOCAL ";
         w.system =
             table({{"SOCKSEnable", "1"}, {"SOCKSProxy", "127.0.0.1"}, {"SOCKSPort", "1080"}},
                   {"*.local", "169.254/16"});
       },
       {ProxyDecision::Use, ProxySource::SystemSocks, "socks5h://127.0.0.1:1080",
        "10.1.2.3,*.LOCAL,169.254/16"},
       1},
      {"pac endpoint",
       [](World& w) {
         w.system = table(
             {{"ProxyAutoConfigEnable", "1"}, {"ProxyAutoConfigURLString", "http://127.0.0.1/p"}});
         w.pac = "function F(){return \"DIRECT; SOCKS5 127.0.0.1:1080; PROXY 127.0.0.1:8080\";}";
       },
       {ProxyDecision::Use, ProxySource::SystemPac, "http://127.0.0.1:8080", std::nullopt},
       1},
  };
  for (const auto& c : cases) {
    World w;
    c.setup(w);
    EXPECT_EQ(w.resolve(), c.want) << c.name;
    EXPECT_EQ(w.system_reads, c.system_reads) << c.name;
  }
}

TEST(EffectiveProxy, PacScanPrefersProxyThenSocks5) {
  EXPECT_EQ(endpoint_from_pac("SOCKS 10.0.0.1:1080; SOCKS5 10.0.0.2:1080"),
            "socks5h://10.0.0.2:1080");
  EXPECT_EQ(endpoint_from_pac("return 'PROXY https://10.0.0.9:443';"), "https://10.0.0.9:443");
  EXPECT_EQ(endpoint_from_pac("PROXY \nDIRECT"), std::nullopt);
  EXPECT_EQ(fetch_pac_script("http://192.168.1.5/proxy.pac"), std::nullopt);  // never fetched
}

TEST(ProxyForChildren, VariablesFollowTheDecision) {
  core::process::Command cmd;
  cmd.env = {{"HTTPS_PROXY", "http://mine:1"}};
  apply_proxy_env(cmd, {});
  EXPECT_EQ(cmd.env.size(), 1u);  // inherit: untouched

  apply_proxy_env(cmd, {.decision = ProxyDecision::Direct, .source = ProxySource::Direct});
  for (const auto& [name, value] : cmd.env) EXPECT_FALSE(value) << name;
  EXPECT_EQ(cmd.env.size(), 8u);

  apply_proxy_env(cmd, {.decision = ProxyDecision::Use,
                        .source = ProxySource::Manual,
                        .url = "http://user:secret@10.0.0.1:3128",
                        .no_proxy = " 10.0.0.0/8,*.lan "});
  std::map<std::string, std::optional<std::string>> env(cmd.env.begin(), cmd.env.end());
  EXPECT_EQ(env["HTTPS_PROXY"], "http://user:secret@10.0.0.1:3128");
  EXPECT_EQ(env["all_proxy"], "http://user:secret@10.0.0.1:3128");
  EXPECT_EQ(env["no_proxy"], "localhost,127.0.0.1,::1,10.0.0.0/8,*.lan");

  core::http::Options options;
  apply_proxy_to_client(options, {.decision = ProxyDecision::Direct});
  EXPECT_EQ(options.proxy, "");
}

TEST(ProxyForChildren, LogsNeverShowCredentials) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {{"http://u:p@10.0.0.1:3128/path?q=1", "http://10.0.0.1:3128"},
               {"http://u:p@10.0.0.1:80/", "http://10.0.0.1"},
               {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
               {"not a url", "<unparseable-proxy-url>"}};
  for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.url), c.shown) << c.url;

  logging::Capture capture;
  core::process::Command cmd;
  apply_proxy_env(cmd, {.decision = ProxyDecision::Use,
                        .source = ProxySource::SystemHttp,
                        .url = "http://user:secret@10.0.0.1:3128"});
  EXPECT_EQ(capture.count("proxy: child uses http://10.0.0.1:3128 (source=SystemHttp)"), 1u);
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("secret"), std::string::npos);
}

TEST(SystemProxy, GnomeSettingsBecomeTheTable) {
  std::map<std::string, std::string> answers = {
      {"org.gnome.system.proxy mode", "'manual'\n"},
      {"org.gnome.system.proxy.https host", "'10.0.0.2'\n"},
      {"org.gnome.system.proxy.https port", "3128\n"},
      {"org.gnome.system.proxy.http host", "''\n"},
      {"org.gnome.system.proxy.http port", "0\n"},
      {"org.gnome.system.proxy ignore-hosts", "['localhost', '127.0.0.0/8']\n"}};
  auto t = system_proxy_from_gsettings([&](std::string_view s, std::string_view k) {
    auto it = answers.find(std::string(s) + " " + std::string(k));
    return it == answers.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(system_proxy_url(t, "HTTPSEnable", "HTTPSProxy", "HTTPSPort"), "http://10.0.0.2:3128");
  EXPECT_EQ(system_proxy_url(t, "HTTPEnable", "HTTPProxy", "HTTPPort"), std::nullopt);
  EXPECT_EQ(t.exceptions, (std::vector<std::string>{"localhost", "127.0.0.0/8"}));
}

}  // namespace
}  // namespace vorrel::proxy
