#pragma once
// A temporary data root for store tests: `VORREL_APP_HOME` points at a fresh folder for the
// test's lifetime, and helpers read and write files in it. HOME points at a folder beside it, so
// that what a test writes to the home (the shared agent home, a CLI's own folders) stays in the
// test's own folder whatever the process's HOME is.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "support/env_edit.hpp"

namespace vorrel::store::testing {

class DataRootTest : public ::testing::Test {
 protected:
  // The folder and the HOME are made before a derived test's members, so that one of them that
  // sets its own HOME (a stand-in's) keeps it, and is undone before this one is.
  DataRootTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorrel-store-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    base_ = pattern;
    std::error_code ec;
    std::filesystem::create_directory(base_ / "home", ec);
    if (!ec) env_.set("HOME", (base_ / "home").string());
  }

  void SetUp() override {
    root_ = base_ / "root";
    if (const char* old = ::getenv("VORREL_APP_HOME")) saved_home_ = old;
    if (!base_.empty()) vorrel::testing::set_env("VORREL_APP_HOME", root_.c_str());
    // Every store call of the test works below the data root. Without a folder of its own, or
    // with a data root elsewhere, the process ends here: a failed assertion would end only this
    // SetUp, and a derived one would go on to write, or remove, in that other folder.
    if (base_.empty() || app_data_root() != root_) {
      std::fprintf(stderr, "%s: the store's data root %s is not the test's folder %s\n",
                   ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                   app_data_root().c_str(), root_.c_str());
      std::_Exit(1);
    }
    // The notice of a damaged file is process-wide: one left by an earlier test is not this one's.
    (void)take_quarantine_notice();
    // So is the cache of the keys: what an earlier test's data root held is not in this one.
    secrets::forget_cached_secrets();
  }

  void TearDown() override {
    secrets::forget_cached_secrets();
    if (saved_home_) {
      vorrel::testing::set_env("VORREL_APP_HOME", saved_home_->c_str());
    } else {
      vorrel::testing::unset_env("VORREL_APP_HOME");
    }
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  // The test's HOME.
  std::filesystem::path home() const { return base_ / "home"; }

  // An assistant message stamped `second` seconds after a fixed moment.
  static ChatMessageStored assistant_message(std::string id, std::string content, int second = 0) {
    ChatMessageStored m;
    m.id = std::move(id);
    m.role = "assistant";
    m.content = std::move(content);
    m.created_at =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + second));
    return m;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Sets the modification time far into the past, so that any rewrite shows in it.
  static void age(const std::filesystem::path& path) {
    const timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static long mtime_seconds(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
  }

  // Files in `dir` whose name starts with `prefix`.
  static std::vector<std::filesystem::path> files_starting_with(const std::filesystem::path& dir,
                                                                const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
  }

  // Runs `job` in a forked child, which exits with 0 when it returns true. Call before starting
  // threads in the test. Returns the child's pid.
  template <class Job>
  static pid_t start_child(Job&& job) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that failed
      const bool ok = job();
      ::_exit(ok ? 0 : 1);
    }
    return pid;
  }

  // Kills and reaps a child that is still running when a failed assertion leaves the test.
  struct ChildKiller {
    pid_t pid;
    ~ChildKiller() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  };

  // Runs a store write again while it fails with LOCK_BUSY: the lock polls every 40 ms, so under
  // unbroken contention from this process's threads another process can time out; a caller
  // chooses to retry, and that is what these tests do. Any other error is returned.
  template <class Write>
  static auto retry_busy(Write&& write) {
    for (;;) {
      auto result = write();
      if (result || !result.error().starts_with("LOCK_BUSY")) return result;
    }
  }

  static int wait_child(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return status;
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
  std::optional<std::string> saved_home_;
  vorrel::testing::ScopedEnv env_;
};

// Saves one trusted project ("p1", "proj") at `folder` and rebuilds the allow-list, so the
// commands that check trust accept it.
inline ::testing::AssertionResult trust_project(const std::filesystem::path& folder) {
  Project p;
  p.id = "p1";
  p.name = "proj";
  p.path = folder.string();
  p.trusted = true;
  if (auto saved = save_projects({p}); !saved)
    return ::testing::AssertionFailure() << "save_projects: " << saved.error();
  path_scope::refresh_allowed_roots();
  return ::testing::AssertionSuccess();
}

}  // namespace vorrel::store::testing
