// The process module is the one place that starts programs, so what it gives a child (its
// standard streams and nothing else of the host's, an end with the host) holds for every child.
// A new fork or exec anywhere else in the sources fails here.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/source_sites.hpp"
#include "support/standin_env.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using vorrel::testing::code_only;

// Calls that start a program or copy this process, other than as a member of something else.
const std::regex& starts_a_program() {
  static const std::regex pattern(
      R"((^|[^.>:\w])(::)?(fork|vfork|clone|clone3|execv|execve|execvp|execvpe|execl|execlp|)"
      R"(execle|fexecve|posix_spawn|posix_spawnp|popen|system|pidfd_spawn)\s*\()"
      R"(|std::system\s*\(|boost/process|boost::process|SYS_clone|SYS_execve)");
  return pattern;
}

constexpr std::array<std::string_view, 7> kWords{"fork",  "exec",   "clone",  "spawn",
                                                 "popen", "system", "process"};

std::vector<std::string> sites_in(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto code = code_only(text.str());
  std::vector<std::string> found;
  std::istringstream lines(code);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // A cheap look first: the expression is slow over a whole tree.
    const bool maybe = std::any_of(kWords.begin(), kWords.end(), [&](std::string_view word) {
      return line.find(word) != std::string::npos;
    });
    if (maybe && std::regex_search(line, starts_a_program()))
      found.push_back(file.string() + ":" + std::to_string(number) + ": " + line);
  }
  return found;
}

TEST(SpawnSites, OnlyTheProcessModuleStartsPrograms) {
  const auto src = vorrel::testing::source_dir() / "src";
  // The runner and the code that runs in its children between fork and exec.
  const std::set<fs::path> allowed{src / "core" / "process.cpp",
                                   src / "core" / "process_child.cpp"};
  std::vector<std::string> outside;
  std::size_t inside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc"))
      continue;
    auto found = sites_in(entry.path());
    if (allowed.contains(entry.path()))
      inside += found.size();
    else
      outside.insert(outside.end(), found.begin(), found.end());
  }
  std::string listed;
  for (const auto& site : outside) listed += site + "\n";
  EXPECT_TRUE(outside.empty()) << "start programs through core::process instead:\n" << listed;
  // The scan sees the calls where they are: a pattern that finds nothing proves nothing.
  EXPECT_GE(inside, 3u);
}

std::string code_of(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return code_only(text.str());
}

// Where a start leaves the supervisor, the one way a child may outlive the application: a
// program handed to the desktop, which belongs to the user's session, or a terminal's shell,
// whose jobs may stay as in any terminal. Every other start is supervised by default: it ends
// with the application, on a quit and on a kill, with all it started wherever that moved.
const std::map<std::string, std::string>& may_outlive_the_host() {
  static const std::map<std::string, std::string> files{
      {"src/pty_host/pty.cpp", "a terminal's shell: its owner hangs up its session"},
      {"src/media/editors.cpp", "an editor the user opened"},
      {"src/platform/opener.cpp", "the desktop's opener"},
      {"src/projects/project_list.cpp", "the desktop's opener, showing a folder"},
      {"src/session_api/link.cpp", "the desktop's opener, showing a folder"},
      {"src/platform/dialogs.cpp", "the desktop's opener, showing a folder"},
      {"src/agent_cli/cli_upkeep.cpp", "the desktop's opener, with the browser it may start"},
      {"src/accounts/login.cpp", "the desktop's opener, with the browser it may start"},
      {"src/agent_cli/cli_exec.cpp",
       "the agent leader, a server the user's own sessions share; serve asks for the supervisor"},
      {"src/core/process.cpp", "the group watcher, which acts once this process has gone"},
  };
  return files;
}

// A start's options that leave the supervisor: `supervise` set to anything but true, by name or
// by position (the sixth member of the options).
const std::regex& leaves_the_supervisor() {
  static const std::regex pattern(R"(supervise\s*(=|\{)\s*(?!true\b)\w)"
                                  R"(|\{\s*(core::process::)?Stdio::\w+(\s*,[^{};]*){5,}\})");
  return pattern;
}

// The calls of the runner: every place that starts a program.
const std::regex& calls_the_runner() {
  static const std::regex pattern(R"((^|[^\w:])(core::)?process::(spawn|run)\s*\()");
  return pattern;
}

TEST(SpawnSites, EveryStartEndsWithTheHostUnlessHandedToTheDesktop) {
  const auto root = vorrel::testing::source_dir();
  std::size_t calls = 0;
  std::vector<std::string> unlisted;
  std::set<std::string> leaving;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const auto code = code_of(entry.path());
    const auto name = fs::relative(entry.path(), root).string();
    calls += static_cast<std::size_t>(
        std::distance(std::sregex_iterator(code.begin(), code.end(), calls_the_runner()),
                      std::sregex_iterator()));
    for (auto it = std::sregex_iterator(code.begin(), code.end(), leaves_the_supervisor());
         it != std::sregex_iterator(); ++it) {
      leaving.insert(name);
      if (!may_outlive_the_host().contains(name)) unlisted.push_back(name + ": " + it->str());
    }
  }
  std::string listed;
  for (const auto& site : unlisted) listed += site + "\n";
  EXPECT_TRUE(unlisted.empty()) << "a start that may outlive the application:\n" << listed;
  for (const auto& [file, why] : may_outlive_the_host())
    EXPECT_TRUE(leaving.contains(file)) << file << " (" << why << ") no longer leaves it";
  // The scan sees the callers where they are: a pattern that finds nothing proves nothing.
  EXPECT_GE(calls, 40u);
}

TEST(SpawnSites, TheOptionsThatLeaveTheSupervisorAreSeen) {
  for (const char* leaves :
       {"{.in = Stdio::Null, .supervise = false}", "o.supervise = end_with_host;",
        "{core::process::Stdio::Null, Stdio::Null, Stdio::Null, false, false, false}",
        "RunOptions{.deadline = d, .supervise = false}"})
    EXPECT_TRUE(std::regex_search(std::string(leaves), leaves_the_supervisor())) << leaves;
  for (const char* stays : {"{.supervise = true}", "{Stdio::Null, Stdio::Pipe, Stdio::Pipe}",
                            "{.keep_descendants = ssh}", "stdio.supervise = true;"})
    EXPECT_FALSE(std::regex_search(std::string(stays), leaves_the_supervisor())) << stays;
}

TEST(SpawnSites, CommentsAndTextsAreNotCalls) {
  EXPECT_FALSE(std::regex_search(code_only("log(\"skip after fork(parent)\"); // fork()\n"),
                                 starts_a_program()));
  EXPECT_FALSE(std::regex_search(code_only("x = R\"(exec(\"a\"))\"; /* popen( */ child.clone();"),
                                 starts_a_program()));
  EXPECT_FALSE(std::regex_search(code_only("std::system_category();"), starts_a_program()));
  for (const char* call : {"pid_t p = ::fork();", "execvp(argv[0], argv);",
                           "auto f = popen(cmd, \"r\");", "std::system(\"ls\");",
                           "#include <boost/process.hpp>", "posix_spawnp(&pid, a, 0, 0, v, e);"})
    EXPECT_TRUE(std::regex_search(code_only(call), starts_a_program())) << call;
}

}  // namespace
}  // namespace vorrel
