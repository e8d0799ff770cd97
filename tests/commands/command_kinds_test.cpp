// Which commands answer on the delivering thread: only the quick ones that touch no file, process
// or shared lock may; the rest run as tasks so that a slow one never holds up the page's calls.
#include <gtest/gtest.h>

#include "commands/table.hpp"

namespace vorrel::commands {
namespace {

TEST(CommandKinds, TheSlowOrLockingReadersRunAsTasks) {
  const auto& table = command_table();
  for (const char* name : {"cli_install_commands", "mcp_oauth_status", "media_server_endpoint",
                           "process_budget_snapshot", "skin_import_take_pending"}) {
    const auto kind = table.kind_of(name);
    ASSERT_TRUE(kind.has_value()) << name;
    EXPECT_NE(*kind, Kind::Sync) << name;
  }
}

}  // namespace
}  // namespace vorrel::commands
