#pragma once
// A temporary HOME, data root and PATH for the agent CLI tests, restored afterwards, with helpers
// to place small scripts and the CLI stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_cli/cli_probe.hpp"
#include "settings/record.hpp"
#include "support/env_edit.hpp"
#include "support/eventually.hpp"
#include "support/proc_files.hpp"

namespace vorrel::cli_test {

namespace fs = std::filesystem;

inline fs::path standin_cli() {
  return fs::path(VORREL_SOURCE_DIR) / "tests" / "standins" / "vorrel";
}

// The shared scoped environment (support/env_edit.hpp), where no value means "unset".
class ScopedEnv : public vorrel::testing::ScopedEnv {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      vorrel::testing::ScopedEnv::set(name, *value);
    else
      unset(name);
  }
};

// Writes an executable file (mode 0755 unless given).
inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alive and not a zombie (an orphan killed with its group may wait a while for its reaper).
inline bool process_alive(pid_t pid) {
  return vorrel::testing::process_alive(pid);
}

// Whether `pid` is gone within `limit`: a SIGKILL already sent still takes the kernel a moment to
// carry out, the longer the busier the machine.
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  return vorrel::testing::eventually([&] { return !process_alive(pid); }, limit);
}

struct CliEnv : ::testing::Test {
  fs::path root;
  fs::path home;
  fs::path data_root;
  fs::path path_dir;  // the only folder of PATH besides the system ones
  ScopedEnv env;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorrel-cli-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << "no temporary folder";
    root = tmpl;
    home = root / "home";
    data_root = root / "data";
    path_dir = root / "pathbin";
    fs::create_directories(home);
    fs::create_directories(data_root);
    fs::create_directories(path_dir);
    env.set("HOME", home.string());
    env.set("USERPROFILE", std::nullopt);
    env.set("VORREL_APP_HOME", data_root.string());
    env.set("PATH", path_dir.string() + ":/usr/bin:/bin");
    for (const char* v : {"CONDA_PREFIX", "MAMBA_ROOT_PREFIX", "CONDA_ROOT", "CONDA_EXE",
                          "VORREL_CLI_REQUIRE_CHECKSUM", "VORREL_CLI_ALLOW_UNVERIFIED",
                          "VORREL_LEADER_SOCKET", "GITHUB_TOKEN", "GH_TOKEN"})
      env.set(v, std::nullopt);
    env.set("VORREL_STANDIN_STATE_DIR", (root / "standin-state").string());
    env.set("VORREL_STANDIN_TRANSCRIPT", (root / "transcript.jsonl").string());
    // Handshakes in earlier tests of this process record the agent's version for every later probe.
    cli_probe::clear_acp_agent_version();
  }

  // Removes only the folder SetUp made: after a failed SetUp there is none.
  void TearDown() override {
    if (root.filename().string().rfind("vorrel-cli-test-", 0) != 0) return;
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A shell-script CLI.
  fs::path script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    return path;
  }

  // A CLI that answers `--version` with `line` and otherwise runs `rest`.
  fs::path version_script(const fs::path& path, const std::string& line,
                          const std::string& rest = "exit 0") {
    return script(path,
                  "if [ \"$1\" = \"--version\" ]; then echo '" + line + "'; exit 0; fi\n" + rest);
  }

  void link_standin(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(standin_cli(), at);
  }

  // A whole record: the given keys over the fresh defaults (a file missing required keys reads
  // as the defaults).
  void write_settings(const std::string& json) {
    auto record = nlohmann::json::parse(settings::AppSettings::defaults().to_json());
    record.update(nlohmann::json::parse(json));
    std::ofstream(data_root / "settings.json", std::ios::trunc) << record.dump(2);
  }
};

}  // namespace vorrel::cli_test
