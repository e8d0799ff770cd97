// Every command of the command table, handed 1 MB in each id and each text it takes (each entry of
// a list of texts too): the host keeps nothing of it (its heap grows by a few KB a call at most),
// its log takes a few KB at most, and a refusal quotes a few dozen characters of what it refuses.
// And a read of a session that has no journal opens and keeps none. The table is walked as it
// stands, so a command added later is fed the same.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/services.hpp"
#include "automations/automation_commands.hpp"
#include "commands/table.hpp"
#include "commands/whole_table_fixture.hpp"
#include "core/field_limits.hpp"
#include "core/id_limit.hpp"
#include "core/logging.hpp"
#include "remote_im/state.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/journal_book.hpp"
#include "support/app_hooks.hpp"
#include "support/env_edit.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHostile = std::size_t{1} << 20;
// What a call may add to the heap and to the log, and the longest refusal.
constexpr std::size_t kHeapSlack = 64 * 1024;
constexpr std::size_t kLogSlack = 4 * 1024;
constexpr std::size_t kLongestRefusal = 1024;

// The bytes the heap holds in use, every arena and every mapped block.
std::size_t heap_in_use() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The largest record, as a failure shows it.
std::string largest_record(const logging::Capture& capture) {
  std::string out;
  std::size_t most = 0;
  for (const auto& r : capture.records()) {
    std::size_t bytes = r.message.size();
    std::string names;
    for (const auto& f : r.fields) {
      bytes += f.value.size();
      names += " " + f.name + "=" + f.value.substr(0, 20);
    }
    if (bytes > most) {
      most = bytes;
      out = r.target + ": " + r.message.substr(0, 80) + names;
    }
  }
  return out;
}

// The heap once it is under `bound`, or as it stands after a second: a task that answered may
// still be letting go of its arguments on its thread.
std::size_t heap_settled_under(std::size_t bound) {
  std::size_t now = heap_in_use();
  for (int i = 0; i < 100 && now >= bound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = heap_in_use();
  }
  return now;
}

std::size_t logged_bytes(const logging::Capture& capture) {
  std::size_t bytes = 0;
  for (const auto& r : capture.records()) {
    bytes += r.message.size();
    for (const auto& f : r.fields) bytes += f.name.size() + f.value.size();
  }
  return bytes;
}

// Commands that refuse a caller's value only once they found the agent CLI: called with the
// stand-in CLI on PATH, so that the refusal is reached.
const std::set<std::string_view> kNeedTheAgentCli = {"memory_clear", "serve_start"};

class HostileValuesTest : public WholeTableTest {
 protected:
  void SetUp() override {
    WholeTableTest::SetUp();
    if (HasFatalFailure()) return;
    // No address beyond this machine is reached.
    for (const char* proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env.set(proxy, "http://127.0.0.1:9");
    env.unset("NO_PROXY");
    env.unset("no_proxy");
  }

  Json base_of(const CommandInfo& info) const {
    const std::string name(info.name);
    Json base = Json::object();
    for (const auto& a : info.args) {
      const std::string key(a.key);
      if (a.type.starts_with("string[]"))
        base[key] = Json::array({"x"});
      else if (a.type.starts_with("string"))
        base[key] = text_for(name, key);
      else if (a.optional)
        continue;
      else if (a.type == "boolean")
        base[key] = false;
      else if (a.type == "number")
        base[key] = 1;
      else if (a.type.ends_with("[]"))
        base[key] = Json::array();
      else
        base[key] = Json::object();
    }
    return base;
  }

  // Each text and each id of the command made 1 MB (a list's entry as well), `n` making it one
  // not sent before.
  static std::vector<std::pair<std::string, Json>> cases_of(const CommandInfo& info,
                                                            const Json& base, int n) {
    std::vector<std::pair<std::string, Json>> out;
    const std::string big = std::string(kHostile, 'x') + std::to_string(n);
    for (const auto& a : info.args) {
      const std::string key(a.key);
      Json payload = base;
      if (a.type.starts_with("string[]"))
        payload[key] = Json::array({big});
      else if (a.type.starts_with("string"))
        payload[key] = big;
      else
        continue;
      out.emplace_back(key, std::move(payload));
    }
    return out;
  }

  Result call_table(const std::string& command, Json payload) {
    return invoke_and_wait(command_table(), app, command, std::move(payload));
  }

  void forget_events() {
    std::lock_guard lock(events_mutex);
    std::vector<core::Event>().swap(events);
  }

  // The stand-in agent CLI alone on PATH, with the interpreter it runs on.
  void with_the_agent_cli() {
    const fs::path bin = root() / "agent-cli";
    std::error_code ec;
    fs::create_directories(bin, ec);
    fs::create_symlink(vorrel::testing::standins_dir() / "vorrel", bin / "vorrel", ec);
    fs::create_symlink("/usr/bin/python3", bin / "python3", ec);
    env.set("PATH", bin.string());
  }

  const vorrel::testing::AppHooksGuard drop_hooks;
};

TEST_F(HostileValuesTest, NoCommandKeepsLogsOrQuotesAMegabyteIdOrText) {
  // A call may leave what it was handed held until a later one (a pool thread's last job, its
  // buffers): the heap is measured from the second round on, and what a host keeps of each call
  // grows with the rounds.
  constexpr int kRepeats = 5;
  std::size_t commands = 0, calls = 0;
  for (const auto& info : command_table().list()) {
    if (!info.typed) continue;
    const std::string name(info.name);
    const Json base = base_of(info);
    if (cases_of(info, base, 0).empty()) continue;
    ++commands;
    const auto path = vorrel::testing::env_value("PATH");
    if (kNeedTheAgentCli.contains(name)) with_the_agent_cli();
    (void)call_table(name, base);  // what a first call sets up once is not this test's to judge
    std::map<std::string, std::size_t> heap_before;
    for (int n = 0; n <= kRepeats; ++n) {
      for (const auto& [key, payload] : cases_of(info, base, n)) {
        SCOPED_TRACE(fmt::format("{} with 1 MB in `{}`", name, key));
        logging::Capture capture;
        {
          const auto got = call_table(name, payload);
          if (!got) {
            EXPECT_LT(got.error().size(), kLongestRefusal) << got.error().substr(0, 300);
            // Every state a command reads is managed: no refusal stops before the command's own.
            EXPECT_FALSE(got.error().starts_with("state not managed")) << got.error();
          }
        }                 // the answer is the caller's, not what the host keeps
        forget_events();  // what the test's own listener heard is not the host's either
        ++calls;
        EXPECT_LT(logged_bytes(capture), kLogSlack) << largest_record(capture);
        if (n == 1) heap_before[key] = heap_in_use();
      }
    }
    if (path) env.set("PATH", *path);
    const std::size_t before = heap_before.begin()->second;
    const std::size_t bound = before + (kRepeats - 1) * cases_of(info, base, 0).size() * kHeapSlack;
    const std::size_t heap_after = heap_settled_under(bound);
    EXPECT_LT(heap_after, bound) << name << " kept " << (heap_after - before) << " bytes over "
                                 << kRepeats - 1 << " rounds of its cases";
  }
  std::printf("%zu commands, %zu calls\n", commands, calls);
  EXPECT_GT(commands, 200u);
}

TEST_F(HostileValuesTest, EveryIdArgumentIsHeldToTheIdLength) {
  std::size_t ids = 0;
  const std::string long_id(core::limits::kMaxIdBytes + 1, 'a');
  for (const auto& info : command_table().list()) {
    if (!info.typed) continue;
    const std::string name(info.name);
    for (const auto& a : info.args) {
      if (!core::limits::is_id_key(a.key) || !a.type.starts_with("string")) continue;
      ++ids;
      Json payload = base_of(info);
      payload[std::string(a.key)] =
          a.type.starts_with("string[]") ? Json::array({long_id}) : Json(long_id);
      auto got = call_table(name, payload);
      if (!got && got.error().starts_with("state not managed")) continue;  // read before the id
      ASSERT_FALSE(got) << name << " took an id of " << long_id.size() << " bytes in " << a.key;
      EXPECT_EQ(
          got.error(),
          fmt::format("invalid args `{}` for command `{}`: id too long ({} bytes, at most {})",
                      a.key, name, long_id.size(), core::limits::kMaxIdBytes));
    }
  }
  std::printf("%zu id arguments\n", ids);
  EXPECT_GT(ids, 120u);
}

// A connect refuses a megabyte text by its name before it starts anything.
TEST_F(HostileValuesTest, AConnectRefusesAMegabytePathOrAliasBeforeItStarts) {
  for (const char* key : {"projectPath", "sshAlias", "mode"}) {
    logging::Capture capture;
    auto got =
        call_table("session_connect", Json{{"sessionId", "s1"}, {key, std::string(kHostile, 'x')}});
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error(),
              fmt::format("`{}` is too long ({} bytes, at most {}). Nothing was saved.", key,
                          kHostile, core::limits::kMaxNameBytes));
    EXPECT_LT(logged_bytes(capture), kLogSlack) << largest_record(capture);
  }
}

// A session id that names no chat: whatever a command does with it, no journal is opened for it
// and kept (and none is written).
TEST_F(HostileValuesTest, NoCommandKeepsAJournalForASessionThatIsNot) {
  std::size_t asked = 0;
  for (const auto& info : command_table().list()) {
    if (!info.typed) continue;
    const std::string name(info.name);
    for (const auto& a : info.args) {
      const bool session_key = a.key == "sessionId" ||
                               (a.key == "id" && name.starts_with("session")) ||
                               name == "open_session_window";
      if (!session_key || !a.type.starts_with("string") || a.type.starts_with("string[]")) continue;
      const std::string ghost = fmt::format("ghost-{}", asked++);
      Json payload = base_of(info);
      payload[std::string(a.key)] = ghost;
      (void)call_table(name, payload);
      EXPECT_FALSE(store::journal_book::page(ghost, 0, 1))
          << name << " keeps a journal for " << a.key << " " << ghost;
    }
  }
  EXPECT_GT(asked, 20u);
}

}  // namespace
}  // namespace vorrel::commands
