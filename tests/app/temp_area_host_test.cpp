// What the application stages in the temporary folder ends with it: at a clean exit, and after a
// kill -9 at the next start. Another live instance's folder stays.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/process_identity.hpp"
#include "core/temp_area.hpp"
#include "platform/headless_app.hpp"
#include "store/store_fixture.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/socket_path.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;

class TempAreaHostTest : public store::testing::DataRootTest {
 protected:
  fs::path temp() const { return root() / "tmp"; }
  std::unique_ptr<testing::HeadlessApp> start(const std::string& name) {
    fs::create_directories(temp());
    return testing::start_headless(
        root(), {{"TMPDIR", temp().string()},
                 {"VORREL_CONTROL_SOCKET", testing::socket_path_in(root(), name).string()}});
  }
  // The folder of a running process, named as the application names its own.
  fs::path folder_of(pid_t pid) const {
    const auto who = core::process::identify(pid);
    if (!who) return {};
    return temp() / core::temp_area::folder_name(::geteuid(), pid, who->start_ticks, who->boot_id);
  }
  std::vector<std::string> areas() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp(), ec))
      if (entry.path().filename().string().starts_with("vorrel-tmp-"))
        out.push_back(entry.path().filename().string());
    return out;
  }
};

TEST_F(TempAreaHostTest, AKilledInstancesFilesGoAtTheNextStartAndAnExitLeavesNone) {
  // Another instance that runs meanwhile, with a file staged in its folder.
  auto other = core::process::spawn({.program = "/bin/sleep", .args = {"120"}});
  ASSERT_TRUE(other) << other.error();
  fs::create_directories(temp());
  const fs::path live = folder_of(other->pid());
  ASSERT_FALSE(live.empty());
  fs::create_directories(live);
  std::ofstream(live / "download.zip") << "zip";

  auto first = start("first.sock");
  ASSERT_TRUE(first) << "no serving line";
  const fs::path killed = folder_of(first->child.pid());
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(testing::eventually([&] { return fs::is_directory(killed); })) << killed;
  // What it staged for a page, as a download's folder holds it.
  fs::create_directories(killed / "vorrel-export-x");
  std::ofstream(killed / "vorrel-export-x" / "session.zip") << "zip";
  ::kill(first->child.pid(), SIGKILL);
  first->child.wait();
  ASSERT_TRUE(fs::exists(killed / "vorrel-export-x" / "session.zip"));

  auto next = start("next.sock");
  ASSERT_TRUE(next) << "no serving line";
  const fs::path own = folder_of(next->child.pid());
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(killed); })) << killed;
  EXPECT_TRUE(fs::exists(live / "download.zip"));
  EXPECT_TRUE(testing::eventually([&] { return fs::is_directory(own); })) << own;

  ::kill(next->child.pid(), SIGTERM);
  vorrel::testing::end_within(next->child);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(areas(), std::vector<std::string>{live.filename().string()});
  ::kill(other->pid(), SIGKILL);
  other->wait();
}

}  // namespace
}  // namespace vorrel
