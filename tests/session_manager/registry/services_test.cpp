// The session layer's services: a manager's own record, the published one it falls back to, and
// the send road that starts from its manager's record.
#include <gtest/gtest.h>

#include "session_manager/registry/services.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::services_test {
namespace {

class SessionServicesTest : public ::testing::Test {
 protected:
  void TearDown() override { publish_services(nullptr); }
};

TEST_F(SessionServicesTest, AManagerCallsItsOwnRecordAndOthersThePublishedOne) {
  SessionServices published;
  published.reconcile = [](const std::string&) -> std::size_t { return 1; };
  publish_services(std::make_shared<const SessionServices>(std::move(published)));

  SessionServices own;
  own.reconcile = [](const std::string&) -> std::size_t { return 2; };
  auto mine = SessionManager::create(std::move(own));
  auto plain = SessionManager::create();

  EXPECT_EQ(mine->services()->reconcile("s"), 2u);
  EXPECT_EQ(plain->services()->reconcile("s"), 1u);
  EXPECT_EQ(SendRoad::create(mine)->reconcile()("s"), 2u);
  EXPECT_EQ(SendRoad::create(plain)->reconcile()("s"), 1u);

  // A road's own setter wins over its manager's record.
  auto road = SendRoad::create(mine);
  road->set_reconcile([](const std::string&) -> std::size_t { return 3; });
  EXPECT_EQ(road->reconcile()("s"), 3u);

  // Installing later replaces the whole record for the roads already made.
  auto early = SendRoad::create(plain);
  plain->install_services(SessionServices{});
  EXPECT_FALSE(early->reconcile());
  EXPECT_FALSE(plain->services()->reconcile);
}

TEST_F(SessionServicesTest, AOneFieldInstallerKeepsTheRestOfThePublishedRecord) {
  SessionServices published;
  published.connect.sync_agent_home_for_route = [] {};
  published.ui_language = [](std::string_view) -> std::size_t { return 4; };
  publish_services(std::make_shared<const SessionServices>(std::move(published)));
  const auto before = process_services();

  int booked = 0;
  events::set_tool_ledger_sink([&](const events::ToolLedgerEntry&) { ++booked; });
  events::append_tool_ledger_entry(events::ToolLedgerEntry{});

  EXPECT_EQ(booked, 1);
  // A manager without a record of its own (the application's) sees the change at once.
  auto manager = SessionManager::create();
  ASSERT_TRUE(manager->services()->tool_ledger);
  manager->services()->tool_ledger(events::ToolLedgerEntry{});
  EXPECT_EQ(booked, 2);
  const auto after = process_services();
  EXPECT_TRUE(after->connect.sync_agent_home_for_route);
  ASSERT_TRUE(after->ui_language);
  EXPECT_EQ(after->ui_language("de"), 4u);
  // The record read before stays as it was: readers never see a half-changed record.
  EXPECT_FALSE(before->tool_ledger);
}

}  // namespace
}  // namespace vorrel::session_manager::services_test
