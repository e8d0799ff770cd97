#include "app/services.hpp"

#include <gtest/gtest.h>

#include "app/pending_quit.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "session_manager/manager.hpp"

namespace vorrel::commands {
void register_app_lifecycle_commands(CommandTable& table);
}

namespace vorrel::services {
namespace {

// The quit commands live below the composition root and reach the pending quit only through
// the wiring.
TEST(ServicesWiring, TheQuitCommandsReachThePendingQuit) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  std::vector<int> exits;
  app.set_exit_hook([&](int status) { exits.push_back(status); });
  states.manage(SessionManager::create());
  commands::CommandTable table;
  commands::register_app_lifecycle_commands(table);

  auto unwired =
      commands::invoke_and_wait(table, app, "app_cancel_pending_quit", commands::Json::object());
  EXPECT_FALSE(unwired) << "without the wiring the command says what is missing";

  wire_services(app);
  pending_quit::begin(app);
  ASSERT_TRUE(pending_quit::pending());
  ASSERT_TRUE(
      commands::invoke_and_wait(table, app, "app_cancel_pending_quit", commands::Json::object()));
  EXPECT_FALSE(pending_quit::pending());
  EXPECT_TRUE(exits.empty());

  pending_quit::begin(app);
  ASSERT_TRUE(commands::invoke_and_wait(table, app, "app_force_quit", commands::Json::object()));
  EXPECT_FALSE(pending_quit::pending());
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace vorrel::services
