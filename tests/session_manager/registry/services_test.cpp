// The session layer's services: a manager's own record, the empty one of a manager without, and
// the send road that starts from its manager's record.
#include <gtest/gtest.h>

#include "session_manager/registry/services.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::services_test {
namespace {

TEST(SessionServicesTest, AManagerCallsItsOwnRecordAndOneWithoutCallsNothing) {
  SessionServices own;
  own.reconcile = [](const std::string&) -> std::size_t { return 2; };
  auto mine = SessionManager::create(std::move(own));
  auto plain = SessionManager::create();

  EXPECT_EQ(mine->services()->reconcile("s"), 2u);
  EXPECT_FALSE(plain->services()->reconcile);
  EXPECT_EQ(SendRoad::create(mine)->reconcile()("s"), 2u);
  EXPECT_FALSE(SendRoad::create(plain)->reconcile());

  // A road's own setter wins over its manager's record.
  auto road = SendRoad::create(mine);
  road->set_reconcile([](const std::string&) -> std::size_t { return 3; });
  EXPECT_EQ(road->reconcile()("s"), 3u);

  // Installing later replaces the whole record for the roads already made.
  auto early = SendRoad::create(mine);
  mine->install_services(SessionServices{});
  EXPECT_FALSE(early->reconcile());
  EXPECT_FALSE(mine->services()->reconcile);
}

TEST(SessionServicesTest, TwoManagersKeepTheirRecordsApart) {
  int first_booked = 0, second_booked = 0;
  SessionServices first;
  first.tool_ledger = [&](const events::ToolLedgerEntry&) { ++first_booked; };
  first.ui_language = [](std::string_view) -> std::size_t { return 4; };
  auto one = SessionManager::create(std::move(first));
  const auto before = one->services();
  SessionServices second;
  second.tool_ledger = [&](const events::ToolLedgerEntry&) { ++second_booked; };
  auto other = SessionManager::create(std::move(second));

  events::append_tool_ledger_entry(one->services()->tool_ledger, events::ToolLedgerEntry{});
  EXPECT_EQ(first_booked, 1);
  EXPECT_EQ(second_booked, 0);
  ASSERT_TRUE(one->services()->ui_language);
  EXPECT_EQ(one->services()->ui_language("de"), 4u);
  EXPECT_FALSE(other->services()->ui_language);

  // The record read before stays as it was: readers never see a half-changed record.
  one->install_services(SessionServices{});
  EXPECT_TRUE(before->tool_ledger);
  EXPECT_FALSE(one->services()->tool_ledger);
}

}  // namespace
}  // namespace vorrel::session_manager::services_test
