#include "core/once_signal.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vorrel::core {
namespace {

using namespace std::chrono_literals;

TEST(OnceSignal, StaysFiredAndWakesAWaiterOnAnotherThread) {
  OnceSignal signal;
  EXPECT_FALSE(signal.fired());
  EXPECT_FALSE(signal.wait_for(1ms));  // not fired: the wait times out

  std::thread firer([&] { signal.fire(); });
  EXPECT_TRUE(signal.wait_for(60s));  // woken by the other thread, long before the limit
  firer.join();

  EXPECT_TRUE(signal.fired());
  signal.fire();  // a second fire changes nothing
  EXPECT_TRUE(signal.fired());
  EXPECT_TRUE(signal.wait_for(0ms));
}

}  // namespace
}  // namespace vorrel::core
