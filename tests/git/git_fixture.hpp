#pragma once
// Small git repositories for the git suites: a temporary HOME and data root (the stand-ins'
// environment), a trusted project folder, git's identity set by environment, and helpers that
// run git in it and write files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_types.hpp"
#include "core/record.hpp"
#include "settings/path_scope.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::git::testing {

namespace fs = std::filesystem;
using commands::Json;

// A body's answer as the JSON the page receives, for checks that read it by key.
template <class T>
commands::Result answer_json(commands::Answer<T> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return core::records::to_json<Json>(*answer);
}

class GitRepoTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    base = fs::canonical(standin.root());
    // The suites restore, delete and remove worktrees in it: it must be a temporary folder.
    ASSERT_TRUE(vorrel::testing::path_under(base, fs::temp_directory_path()));
    // The temporary-files folder is an allowed root: keep it away from the projects.
    fs::create_directories(base / "tmp");
    standin.set_env("TMPDIR", (base / "tmp").string());
    for (const char* who : {"AUTHOR", "COMMITTER"}) {
      standin.set_env(std::string("GIT_") + who + "_NAME", "Tester");
      standin.set_env(std::string("GIT_") + who + "_EMAIL", "tester@example.invalid");
    }
    standin.set_env("GIT_CONFIG_NOSYSTEM", "1");
    standin.unset_env("DBUS_SESSION_BUS_ADDRESS");
    // Run from a git hook, the suite would otherwise work on the hook's repository.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
                             "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
      standin.unset_env(name);
    path_scope::reset_for_tests();
    repo = base / "proj";
    fs::create_directories(repo);
    git({"init", "-q", "-b", "main"});
    ASSERT_TRUE(store::testing::trust_project(repo));
  }
  void TearDown() override { path_scope::reset_for_tests(); }

  // Runs git in `dir` (the project by default) and fails the test when git fails.
  std::string git(const std::vector<std::string>& args, const fs::path& dir = {}) {
    std::vector<std::string> argv{"git", "-C", (dir.empty() ? repo : dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = vorrel::testing::run_command(argv);
    EXPECT_EQ(r.status.code, 0) << r.err;
    return r.out;
  }
  fs::path write(const std::string& relative, const std::string& bytes) const {
    const fs::path p = repo / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  // A file beside the project, outside it.
  fs::path write_file_outside(const std::string& name, const std::string& bytes = "out\n") const {
    const fs::path p = base / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void commit_all(const std::string& message = "c") {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  // Runs git in the project whatever its exit status (a diff of two differing files exits 1).
  std::string git_any(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git", "-C", repo.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vorrel::testing::run_command(argv).out;
  }
  // The paths of `git status --porcelain=v1 -z`, the source of a rename left out.
  std::vector<std::string> status_paths() {
    const std::string out = git({"status", "--porcelain=v1", "-z"});
    std::vector<std::string> paths;
    for (std::size_t pos = 0; pos < out.size();) {
      const auto end = out.find('\0', pos);
      const std::string field = out.substr(pos, end - pos);
      pos = end + 1;
      paths.push_back(field.substr(3));
      if (field[0] == 'R') pos = out.find('\0', pos) + 1;
    }
    return paths;
  }
  // One of each kind of change: a modified, a binary, a deleted, a staged, a renamed and a
  // staged new file, a changed file whose folder and name hold blanks and non-ASCII letters,
  // and two untracked files.
  void make_mixed_changes() {
    write("m.txt", "a\nb\n");
    write("bin.dat", std::string("\0\1\2", 3));
    write("del.txt", "d\n");
    write(kOddPath, "u\n");
    write("staged.txt", "s\n");
    write("old.txt", "o1\no2\n");
    commit_all();
    write("m.txt", "a\nB\nc\n");
    write("bin.dat", std::string("\0\3", 2));
    fs::remove(repo / "del.txt");
    write(kOddPath, "u\nv\n");
    write("staged.txt", "s\nt\n");
    git({"add", "staged.txt"});
    git({"mv", "old.txt", "renamed.txt"});
    write("added.txt", "n\n");
    git({"add", "added.txt"});
    write("untracked.txt", "x\n");
    write(kOddUntracked, "y\nz\n");
  }
  static constexpr const char* kOddPath =
      "dir with space/\u00fcn\u00efcode \u0444\u0430\u0439\u043b.txt";
  static constexpr const char* kOddUntracked = "un track\u00e9.txt";

  Json project() const { return Json{{"projectPath", repo.string()}}; }
  Json file_args(const std::string& path) const {
    return Json{{"projectPath", repo.string()}, {"path", path}};
  }

  fs::path base;
  fs::path repo;
};

}  // namespace vorrel::git::testing
