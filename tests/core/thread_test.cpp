/*
 * Panics inside a named detached thread and checks, through captured log records, that a single
 * error record carries the thread's name and the panic text while the test process keeps running.
 */
#include "core/thread.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "core/panic.hpp"
#include "support/eventually.hpp"

namespace vorrel::core {
namespace {

using namespace std::chrono_literals;

void wait_until(const std::function<bool()>& done) {
  (void)vorrel::testing::eventually(done);
}

TEST(NamedTask, APanicIsLoggedOnceWithTheThreadNameAndTheProcessGoesOn) {
  logging::Capture capture;
  std::promise<std::string> name;
  core::start_detached_thread("session-title-cli", [&] {
    name.set_value(core::current_thread_name());
    core::panic("generator failed");
  });
  EXPECT_EQ(name.get_future().get(), "session-title-cli");
  // The name is delivered before the panic, so get() returning says nothing about the log; the
  // record has to be waited for.
  wait_until([&] { return capture.count("background task panicked (caught)") > 0; });
  ASSERT_EQ(capture.count("background task panicked (caught)"), 1u);
  auto r = *capture.find("background task panicked (caught)");
  EXPECT_EQ(r.level, logging::Level::Error);
  EXPECT_EQ(r.target, "vorrel_app_lib::core::runtime");
  EXPECT_EQ(r.fields[0].value, "session-title-cli");
  EXPECT_EQ(r.fields[1].value, "generator failed");
}

}  // namespace
}  // namespace vorrel::core
