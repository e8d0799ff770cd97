// A fatal failure ends the test it happens in, wherever it is raised on the test's own thread.
//
// GoogleTest's ASSERT_* returns from the function it is written in. In a helper (a fixture's
// start(), a file written and checked) that ends the helper only: the test goes on after it, and
// reads a host that never started or works on a folder that was never made, which can crash the
// whole binary or reach past the test's own folder. This listener throws GoogleTest's own
// AssertionException on every fatal failure, as its guide to propagating fatal failures has it:
// the failure is reported first, and GoogleTest ends the test function there and counts nothing
// twice. Failures on other threads are left as they were: an exception there would end the
// process; so is GoogleTest's report of an exception that left a test.
#include <thread>

#include <gtest/gtest.h>

namespace {

const std::thread::id tests_thread = std::this_thread::get_id();

class StopAtFatalFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    // A failure without a file is GoogleTest's own report of an exception it caught, the test
    // already ended: thrown from there, the exception would end the whole binary.
    if (result.type() == ::testing::TestPartResult::kFatalFailure &&
        result.file_name() != nullptr && std::this_thread::get_id() == tests_thread)
      throw ::testing::AssertionException(result);
  }
};

// Appended after the default printer, which is made with the test registry: the failure is
// printed before the test is ended.
[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new StopAtFatalFailure);
  return true;
}();

}  // namespace
