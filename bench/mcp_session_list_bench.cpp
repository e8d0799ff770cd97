// Cost of the MCP server list a chat is opened with (the connect build: configuration files and
// plugin folders read directly) for 50 configured and 20 plugin servers, and of the hot-update
// build when the discovered list is cached.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "extensions/mcp_cache.hpp"
#include "extensions/mcp_session_list.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A home with 50 configured servers (every fifth one remote) and a plugin with 20 more.
class McpHome {
 public:
  McpHome() {
    std::string pattern = (fs::temp_directory_path() / "vorrel-mcp-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("VORREL_APP_HOME", (root_ / "data").c_str(), 1);
    write(root_ / "data" / "settings.json",
          R"({"sessionDataMode": "shared", "officialAuxInject": false,
              "manualCliPath": "/nonexistent/vorrel"})");
    std::string config = "[plugins]\nenabled = [\"tools\"]\n";
    for (int i = 0; i < 50; ++i) {
      const auto name = "server" + std::to_string(i);
      if (i % 5 == 0)
        config += "\n[mcp_servers." + name + "]\nurl = \"https://mcp" + std::to_string(i) +
                  ".example/mcp\"\n[mcp_servers." + name + ".headers]\nX-Team = \"t\"\n";
      else
        config += "\n[mcp_servers." + name + "]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg" +
                  std::to_string(i) + "\"]\n[mcp_servers." + name + ".env]\nTOKEN = \"x\"\n";
    }
    write(root_ / "home" / ".vorrel" / "config.toml", config);
    nlohmann::json servers = nlohmann::json::object();
    for (int i = 0; i < 20; ++i)
      servers["plugin" + std::to_string(i)] = {{"command", "${VORREL_PLUGIN_ROOT}/bin/server"},
                                               {"args", {"--port", std::to_string(9000 + i)}}};
    write(root_ / "home" / ".vorrel" / "plugins" / "tools" / ".mcp.json",
          nlohmann::json{{"mcpServers", servers}}.dump());
  }
  ~McpHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string project() const { return (root_ / "home").string(); }

 private:
  fs::path root_;
};

void BM_ConnectBuild(benchmark::State& state) {
  McpHome home;
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = extensions::build_session_mcp_servers(home.project(), false, true);
    count = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["servers"] = static_cast<double>(count);
}
BENCHMARK(BM_ConnectBuild)->Unit(benchmark::kMicrosecond);

void BM_HotUpdateBuildCached(benchmark::State& state) {
  McpHome home;
  extensions::invalidate_mcp_caches();
  // The first build fills the cache (no CLI: the configuration files and plugins are read).
  auto first = extensions::build_session_mcp_servers(home.project(), true, false);
  for (auto _ : state) {
    auto list = extensions::build_session_mcp_servers(home.project(), true, false);
    benchmark::DoNotOptimize(list);
  }
  state.counters["servers"] = static_cast<double>(first.size());
}
BENCHMARK(BM_HotUpdateBuildCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
