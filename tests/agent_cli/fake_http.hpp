#pragma once
// The fake HTTP(S) server of tests/fakes run as a child on 127.0.0.1 for the length of a test.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "support/child_stop.hpp"

namespace vorrel::cli_test {

inline std::filesystem::path fakes_dir() {
  return std::filesystem::path(VORREL_SOURCE_DIR) / "tests" / "fakes";
}

class FakeHttp {
 public:
  // `routes`: the routes JSON of serve.py. `tls` serves https with a test CA under `ca_dir`.
  FakeHttp(const nlohmann::json& routes, bool tls, const std::filesystem::path& ca_dir) {
    std::vector<std::string> args = {(fakes_dir() / "serve.py").string(), "--routes-json",
                                     routes.dump()};
    if (tls) {
      args.push_back("--tls");
      args.push_back("--ca-out");
      args.push_back(ca_dir.string());
    }
    auto child = core::process::spawn({.program = "python3", .args = args},
                                      {.in = core::process::Stdio::Pipe,
                                       .out = core::process::Stdio::Pipe,
                                       .err = core::process::Stdio::Inherit});
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(*child);
    std::string line;
    char c;
    while (::read(child_.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    auto ready = nlohmann::json::parse(line);
    base_url_ = ready["baseUrl"];
    if (ready["ca"].is_string()) ca_ = ready["ca"];
  }
  ~FakeHttp() {
    if (!vorrel::testing::stop_child(child_))
      ADD_FAILURE() << "the fake server did not end on SIGTERM";
  }

  const std::string& base_url() const { return base_url_; }
  const std::string& ca() const { return ca_; }

 private:
  core::process::Child child_;
  std::string base_url_;
  std::string ca_;
};

// Writes a mirror tree (version pointer, binary, checksum files) with the fake's presets.
inline std::string build_mirror(const std::filesystem::path& dir, const std::string& version,
                                const std::string& platform,
                                const std::vector<std::string>& checksums,
                                const std::optional<std::string>& binary = std::nullopt) {
  nlohmann::json kinds = checksums;
  std::string code =
      "import sys; sys.path.insert(0, " + nlohmann::json(fakes_dir().string()).dump() +
      "); import presets; print(presets.build_mirror_dir(" + nlohmann::json(dir.string()).dump() +
      ", " + nlohmann::json(version).dump() + ", " + nlohmann::json(platform).dump() + ", " +
      kinds.dump() + (binary ? ", binary=" + nlohmann::json(*binary).dump() + ".encode()" : "") +
      "))";
  auto run = core::process::run({.program = "python3", .args = {"-c", code}});
  if (!run || !run->success())
    throw std::runtime_error("build_mirror failed: " + (run ? run->err : run.error()));
  return std::string(run->out.substr(0, run->out.find('\n')));
}

}  // namespace vorrel::cli_test
