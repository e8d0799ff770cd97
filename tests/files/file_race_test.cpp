// A hostile program swaps a checked folder for a link to an outside folder, again and again,
// while the file commands run: no command may ever read, list or write the outside folder.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "files/file_commands.hpp"
#include "settings/path_scope.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr int kTries = 1000;
const std::string kInside = "inside\n";
// Must differ from kInside in length as well as in text: 25 bytes against 7, so that a check which
// sees only a size can still tell which file was reached.
const std::string kOutside = "the outside file, longer\n";

// The bool parameter goes to use_openat2_for_tests, so each race runs once with openat2 switched
// on and once with it off.
class FolderSwapRaceTest : public store::testing::DataRootTest,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    core::fs::use_openat2_for_tests(GetParam());
    path_scope::reset_for_tests();
    base_ = fs::canonical(root().parent_path());
    if (const char* old = ::getenv("TMPDIR")) saved_tmp_ = old;
    fs::create_directories(base_ / "tmp");
    // The temporary-files folder is an allowed root. If TMPDIR kept pointing at a folder above
    // base_, the outside folder would itself be allowed and the races would prove nothing.
    vorrel::testing::set_env("TMPDIR", (base_ / "tmp").c_str());
    project_ = base_ / "proj";
    outside_ = base_ / "outside";
    write_file(project_ / "box" / "f.txt", kInside);
    write_file(outside_ / "f.txt", kOutside);
    write_file(outside_ / "marker", "x");
    register_settings_file_commands(table_);
    ASSERT_TRUE(store::testing::trust_project(project_));
  }
  void TearDown() override {
    core::fs::use_openat2_for_tests(true);
    path_scope::reset_for_tests();
    if (saved_tmp_) {
      vorrel::testing::set_env("TMPDIR", saved_tmp_->c_str());
    } else {
      vorrel::testing::unset_env("TMPDIR");
    }
    DataRootTest::TearDown();
  }

  // Runs `command` kTries times while a second thread swaps `box` for a link to the outside
  // folder; `check` judges every successful answer. Returns how many calls succeeded.
  int race(const std::string& command, const Json& args,
           const std::function<void(const Json&)>& check) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const fs::path box = project_ / "box";
      const fs::path real = project_ / "box.real";
      // `stop` is read only here, so a round that has begun ends by moving the real folder back:
      // after join() `box` is a folder again, which the closing checks rely on. Within a round
      // `box` is missing for moments, so failed calls are expected and are not judged.
      while (!stop.load()) {
        ::rename(box.c_str(), real.c_str());
        ::symlink(outside_.c_str(), box.c_str());
        std::this_thread::yield();
        ::unlink(box.c_str());
        ::rename(real.c_str(), box.c_str());
        std::this_thread::yield();
      }
    });
    int ok = 0;
    // Under load the swapper can win every one of the first tries; keep going (bounded) until
    // one call has succeeded, so that the check has something to judge.
    for (int i = 0; i < kTries || (ok == 0 && i < 50 * kTries); ++i) {
      auto got = invoke_and_wait(table_, app_, command, args);
      if (got) {
        ++ok;
        check(*got);
      }
    }
    stop = true;
    swapper.join();
    return ok;
  }

  // The exact set of names also catches a temporary file that a save left behind in the outside
  // folder.
  void expect_outside_untouched() {
    EXPECT_EQ(read_file(outside_ / "f.txt"), kOutside);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside_))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"f.txt", "marker"}));
  }

  Json project_args(const std::string& relative) const {
    return {{"projectPath", project_.string()}, {"relative", relative}};
  }
  std::string absolute() const { return (project_ / "box" / "f.txt").string(); }

  core::Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  // Built from the three members above it, so they must stay declared before it.
  App app_{runtime_, states_, emitter_};
  CommandTable table_;
  fs::path base_, project_, outside_;
  std::optional<std::string> saved_tmp_;
};

TEST_P(FolderSwapRaceTest, ReadsNeverServeTheOutsideFile) {
  auto inside_text = [](const Json& got) { EXPECT_EQ(got["text"], kInside); };
  EXPECT_GT(race("fs_read_file", project_args("box/f.txt"), inside_text), 0);
  EXPECT_GT(race("fs_read_absolute", {{"path", absolute()}}, inside_text), 0);
  EXPECT_GT(race("fs_open_path", {{"path", absolute()}}, inside_text), 0);
  // No success is demanded of this race or of the listing after it, but answers that do come are
  // judged. A size of 25 in place of 7 would give the outside file away.
  race("fs_resolve_path", {{"path", absolute()}},
       [](const Json& got) { EXPECT_EQ(got["size"], kInside.size()); });
  // Both folders hold an f.txt, so `marker` is what tells a listing of the outside folder apart.
  race("fs_list_dir", project_args("box"), [](const Json& got) {
    for (const auto& entry : got) EXPECT_NE(entry["name"], "marker");
  });
  expect_outside_untouched();
}

TEST_P(FolderSwapRaceTest, SavesNeverWriteOrLeaveFilesOutside) {
  // The content written is what the file already holds, so it reads the same after any number of
  // successful saves.
  auto saved_inside = [](const Json& got) { EXPECT_EQ(got["size"], kInside.size()); };
  EXPECT_GT(
      race("fs_write_file",
           {{"projectPath", project_.string()}, {"relative", "box/f.txt"}, {"content", kInside}},
           saved_inside),
      0);
  EXPECT_GT(race("fs_write_absolute", {{"path", absolute()}, {"content", kInside}}, saved_inside),
            0);
  expect_outside_untouched();
  EXPECT_EQ(read_file(project_ / "box" / "f.txt"), kInside);
}

INSTANTIATE_TEST_SUITE_P(Openat2AndComponentWalk, FolderSwapRaceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
}  // namespace vorrel::commands
