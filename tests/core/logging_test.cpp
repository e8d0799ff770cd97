/*
 * Checks logging from the parsing of filter directives and the layout of one line up to the daily
 * file, the panic file and the masking of secrets. Tests that need real files run their body in a
 * forked child, which sets logging up, logs and ends; the parent then reads what was left on disk.
 * The capture tests stay in the test process and look at records through a Capture object instead.
 * The secret source set with set_secret_source outlives the call that sets it, so a test in this
 * process clears it again once masking is no longer wanted.
 */
#include "core/logging.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::logging {
namespace {

// A directive for a target also covers the targets below it, but only at a "::" boundary:
// store=debug lets Debug through for store::journal, while storehouse falls back to the general
// warn and loses even Info. Where two directives match, as vorrel_app_lib=error and
// vorrel_app_lib::store=trace do, the more specific one decides.
TEST(LogFilter, DirectivesAndTheirFallbacks) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {"info", Level::Debug, "vorrel_app_lib::store", false},
      {"info", Level::Info, "vorrel_app_lib::store", true},
      {"warn,vorrel_app_lib::store=debug", Level::Debug, "vorrel_app_lib::store", true},
      {"warn,vorrel_app_lib::store=debug", Level::Debug, "vorrel_app_lib::store::journal", true},
      {"warn,vorrel_app_lib::store=debug", Level::Info, "vorrel_app_lib::storehouse", false},
      {"warn,vorrel_app_lib::store=debug", Level::Info, "vorrel_app_lib::lib", false},
      {"vorrel_app_lib=error,vorrel_app_lib::store=trace", Level::Trace, "vorrel_app_lib::store",
       true},
      {"", Level::Warn, "x", false},
      {"", Level::Error, "x", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->allows(c.level, c.target), c.passes) << c.directives << " " << c.target;
  }
  // One bad directive fails the whole parse, even beside a valid one: the "info" in
  // "info,store=loud" does not rescue it.
  for (const char* bad : {"info,store=loud", "=debug", "info,a b"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

// The level is padded on the left to five columns, so INFO has two spaces before it and ERROR one.
TEST(LogLine, LayoutWithRightAlignedLevelAndFields) {
  Record r{Level::Info, "vorrel_app::host_runtime", "hello", {field("pid", 42), field("dirty", 2)}};
  EXPECT_EQ(format_line(r, "2024-01-02T03:04:05.000006Z", false),
            "2024-01-02T03:04:05.000006Z  INFO vorrel_app::host_runtime: hello pid=42 dirty=2");
  r.level = Level::Error;
  EXPECT_EQ(format_line(r, "T", false), "T ERROR vorrel_app::host_runtime: hello pid=42 dirty=2");
  EXPECT_NE(format_line(r, "T", true).find("\x1b["), std::string::npos);
}

// Logging is set up in a child, so the parent's own logging state stays untouched and a case may
// end its process without ending the test run.
class LoggingFileTest : public store::testing::DataRootTest {
 protected:
  // Ordinary records are looked up under the UTC day, panic records under the local day; near
  // midnight the two can name different files.
  std::filesystem::path today_file(bool local = false) {
    auto now = std::chrono::system_clock::now();
    auto day =
        local ? core::time::format_local(now, "%Y-%m-%d") : core::time::format_utc(now, "%Y-%m-%d");
    return root() / "logs" / ("app.log." + day);
  }

  // Runs `body` in a forked child with logging set up there; returns the child's status.
  template <class Body>
  int in_child(Body body, const char* filter = nullptr) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Set before init, so the variable is in place when logging starts; without a filter the
      // child keeps the environment it inherited.
      if (filter) vorrel::testing::set_env(kFilterVariable, filter);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      core::mark_main_thread();
      init(root() / "logs");
      // An exception escaping here is unhandled, as on a thread of the application.
      [&]() noexcept { body(); }();
      // _exit skips exit handlers, so records still queued have to be written out here.
      flush();
      ::_exit(0);
    }
    // This is the raw wait status: 0 means a plain exit with code 0, and death by a signal shows
    // through WIFSIGNALED.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(LoggingFileTest, StartRecordAndFilteredRecordsReachTheDailyFile) {
  ASSERT_EQ(in_child([] {
              debug("vorrel_app_lib::store", "not written");
              info("vorrel_app_lib::store", "written", {field("k", "v")});
            }),
            0);
  auto text = read_file(today_file());
  EXPECT_NE(text.find("INFO vorrel_app::logging: diagnostic file logging enabled (daily rotate "
                      "app.log.YYYY-MM-DD) path=" +
                      (root() / "logs").string()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("vorrel_app_lib::store: written k=v"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("\x1b["), std::string::npos) << "no colours in the file";
}

// The value starts with a valid "debug", yet the debug line must be missing: a malformed value is
// dropped whole, not applied in part.
TEST_F(LoggingFileTest, MalformedFilterVariableFallsBackToInfo) {
  ASSERT_EQ(in_child(
                [] {
                  debug("t", "debug line");
                  info("t", "info line");
                },
                "debug,store=loud"),
            0);
  auto text = read_file(today_file());
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  EXPECT_NE(text.find("info line"), std::string::npos);
}

TEST_F(LoggingFileTest, PanicRecordGoesToBothFilesWithTheThreadName) {
  struct Case {
    bool on_main;
    bool text_payload;
    const char* thread;
    const char* message;
  } cases[] = {
      {false, true, "<unnamed>", "worker blew up"},
      {true, true, "main", "main blew up"},
      {false, false, "<unnamed>", kNonTextPanic},
  };
  for (const auto& c : cases) {
    // Each case starts without old files, because the whole of panic.log is later searched for as
    // one unbroken piece of the daily file.
    std::filesystem::remove_all(root() / "logs");
    int status = in_child([&] {
      auto raise = [&] {
        if (c.text_payload) core::panic(c.message);
        throw 42;
      };
      // On the main thread the exception leaves the body and hits the noexcept lambda in in_child;
      // on the other it leaves the thread function. Both end in std::terminate, so the flush in
      // in_child is never reached and the panic path itself must get the record to disk.
      if (c.on_main) raise();
      std::thread([&] { raise(); }).join();
    });
    EXPECT_TRUE(WIFSIGNALED(status)) << "an unhandled panic still ends the process";
    auto panic_log = read_file(root() / "logs" / "panic.log");
    EXPECT_NE(panic_log.find(std::string(" PANIC thread=") + c.thread + " at "), std::string::npos)
        << panic_log;
    EXPECT_NE(panic_log.find(c.message), std::string::npos) << panic_log;
    // A plain throw carries no source position, so the file name is expected only for core::panic.
    if (c.text_payload) {
      EXPECT_NE(panic_log.find("logging_test.cpp:"), std::string::npos);
    }
    EXPECT_NE(read_file(today_file(true)).find(panic_log), std::string::npos)
        << "the same record, byte for byte, in the local-date log file";
  }
}

// The folder goes away after init, so write_panic_record must make it again for the parent to find
// panic.log.
TEST_F(LoggingFileTest, RemovedLogsFolderDoesNotStopLoggingOrPanics) {
  ASSERT_EQ(in_child([&] {
              std::filesystem::remove_all(root() / "logs");
              info("t", "after removal");
              write_panic_record("worker", "f.cpp:1:2", "caught", "bt");
            }),
            0);
  EXPECT_NE(
      read_file(root() / "logs" / "panic.log").find("thread=worker at f.cpp:1:2: caught\nbt\n"),
      std::string::npos);
}

// A key saved while the application runs, logged at once after the save (the agent quoting
// it), never reaches the file whole: the writer reads the secrets again before it writes and
// masks the lines that were masked with the older list.
TEST_F(LoggingFileTest, KnownSecretsAreMaskedInTheFileAndPanicRecord) {
  ASSERT_EQ(in_child([] {
              // Static, so the captureless source below can name it and it outlives the body, as
              // the source may be called later.
              static std::vector<std::string> saved = {"first-key-0123456789"};
              set_secret_source([] { return saved; });
              warn("acp_stderr", "refused first-key-0123456789",
                   {field("k", "first-key-0123456789")});
              saved.push_back("second-key-9876543210");
              secrets_changed();
              warn("acp_stderr", "fatal: the relay refused the key second-key-9876543210");
              flush();  // the writer has read the secrets again by now
              write_panic_record("worker", "f.cpp:1:2", "key second-key-9876543210", "bt");
            }),
            0);
  const auto text = read_file(today_file());
  EXPECT_EQ(text.find("first-key-0123456789"), std::string::npos) << text;
  EXPECT_EQ(text.find("second-key-9876543210"), std::string::npos) << text;
  EXPECT_NE(text.find("acp_stderr: refused [REDACTED] k=[REDACTED]"), std::string::npos) << text;
  EXPECT_NE(text.find("refused the key [REDACTED]"), std::string::npos) << text;
  EXPECT_NE(read_file(root() / "logs" / "panic.log").find("at f.cpp:1:2: key [REDACTED]\nbt"),
            std::string::npos);
}

// A detached thread (an editors scan, a title job) may log while the process runs its exit
// handlers: the pipeline is still there for it.
TEST(LogExit, AThreadLoggingWhileTheProcessExitsEndsCleanly) {
  // This style runs the test afresh in a newly executed process instead of going on in a bare
  // fork, which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_secret_source([] { return std::vector<std::string>{"saved-key-0123456789"}; });
        std::thread([] {
          // The loop has no end, so the thread is not finished when std::exit starts the handlers.
          for (;;) debug("late", "a line of saved-key-0123456789 at exit");
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// abcdefgh12 is the start of abcdefgh1234; masking the shorter one first would leave
// "[REDACTED]34". The key listed twice changes nothing, and abcdefgh1, shorter than either key,
// stays readable.
TEST(LogCapture, RecordsAreMaskedByKnownSecretsLongestFirst) {
  set_secret_source([] {
    return std::vector<std::string>{"", "abcdefgh12", "abcdefgh1234", "abcdefgh12"};
  });
  Capture capture;
  info("t", "a=abcdefgh1234 b=abcdefgh12 c=abcdefgh1", {field("f", "xabcdefgh12y")});
  // Cleared before records() is read, yet the first record is still expected masked: masking
  // happens when a record is logged, not when it is fetched.
  set_secret_source({});
  info("t", "after abcdefgh12");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "a=[REDACTED] b=[REDACTED] c=abcdefgh1");
  EXPECT_EQ(records[0].fields.at(0).value, "x[REDACTED]y");
  EXPECT_EQ(records[1].message, "after abcdefgh12") << "no source, nothing masked";
}

TEST(LogCapture, SeesRecordsWhateverTheFilter) {
  Capture capture;
  trace("t", "quiet");
  EXPECT_EQ(capture.count("quiet"), 1u);
}

}  // namespace
}  // namespace vorrel::logging
