// Listing, exporting, pruning and clearing the tool ledger, and saving an export.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "commands/table.hpp"

#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "core/time.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/standin_env.hpp"

namespace vorrel::audit_ledger {
namespace {

namespace fs = std::filesystem;

class LedgerQuery : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    secrets::forget_cached_secrets();
  }
  void TearDown() override {
    secrets::forget_cached_secrets();
    DataRootTest::TearDown();
  }
  fs::path ledger() const { return root() / "audit" / "tool_ledger.jsonl"; }
  void write(const std::string& text) {
    fs::create_directories(ledger().parent_path());
    std::ofstream(ledger(), std::ios::binary) << text;
  }
  static std::string line(const std::string& ts, const std::string& event,
                          const std::string& session, const std::string& summary = "s") {
    return R"({"ts":")" + ts + R"(","sessionId":")" + session + R"(","toolName":"Bash","event":")" +
           event + R"(","summary":")" + summary + "\"}\n";
  }
};

TEST_F(LedgerQuery, ListsNewestFirstWithinTheLimits) {
  std::string text;
  for (int i = 0; i < 1005; ++i)
    text += line("2026-01-01T00:00:00Z", "tool_start", "s" + std::to_string(i));
  write(text + "{truncated");
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t count;
  } cases[] = {{0, 1}, {5000, 1000}, {std::nullopt, 200}, {3, 3}};
  for (const auto& c : cases) {
    const auto got = list_entries(c.limit);
    ASSERT_EQ(got.size(), c.count);
    EXPECT_EQ(got.front().session_id, "s1004");
  }
  fs::remove(ledger());
  EXPECT_TRUE(list_entries(10).empty());
}

TEST_F(LedgerQuery, ExportKeepsOnlyMatchingEntries) {
  write(line("2026-03-01T23:59:59Z", "tool_start", "abc") + "garbage\n" +
        line("2026-03-02T00:00:00Z", "tool_end", "ABC") +
        line("2026-02-28T12:00:00Z", "permission", "other"));
  auto count = [](const AuditLedgerFilter& f) {
    const auto text = export_jsonl(f);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  struct Case {
    AuditLedgerFilter filter;
    int lines;
  } cases[] = {
      {{}, 3},
      {{.event = "all"}, 3},
      {{.event = " "}, 3},
      {{.event = "tool_end"}, 1},
      {{.event = "Tool_end"}, 0},
      {{.session_id = "Abc"}, 2},
      {{.to_ts = "2026-03-01"}, 2},
      {{.from_ts = "2026-03-01", .to_ts = "2026-03-01"}, 1},
      {{.from_ts = "not a time"}, 3},
      {{.from_ts = "2026-03-02T00:00:00Z"}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(count(c.filter), c.lines)
        << c.filter.event.value_or("") << "|" << c.filter.session_id.value_or("") << "|"
        << c.filter.from_ts.value_or("") << "|" << c.filter.to_ts.value_or("");
}

TEST_F(LedgerQuery, ExportMasksSecretsAndEveryLineParses) {
  fs::create_directories(root());
  std::ofstream(root() / "secrets.json") << R"({"officialApiKey":"official-key-1"})";
  write(line("2026-03-01T00:00:00Z", "tool_start", "s", "ran with official-key-1 here"));
  const auto text = export_jsonl({});
  EXPECT_EQ(text.find("official-key-1"), std::string::npos);
  auto parsed = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(parsed["summary"], "ran with [REDACTED] here");
}

TEST_F(LedgerQuery, ExportOfAnEmptyLedgerIsRefused) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  auto out = diagnostics_commands::audit_ledger_export_command(app, commands::Caller{}, {});
  EXPECT_EQ(out.error(), "audit ledger is empty");
  auto bad = diagnostics_commands::decode_filter(commands::Json{{"event", 3}});
  EXPECT_FALSE(bad);
}

TEST_F(LedgerQuery, PruneAndClear) {
  const std::string old_line = line("2000-01-01T00:00:00Z", "tool_start", "old");
  const std::string new_line = line("2100-01-01T00:00:00Z", "tool_start", "new");
  write(old_line + "not json\n" + new_line);
  EXPECT_EQ(prune_by_setting(14).value(), 0u);  // not a retention the ledger knows
  EXPECT_EQ(prune_by_setting(7).value(), 2u);
  EXPECT_EQ(list_entries(10).size(), 1u);

  auto pruned = diagnostics_commands::audit_ledger_prune_command({7});
  EXPECT_EQ(*pruned, (commands::Json{{"ok", true}, {"dropped", 0}}));
  // A clear also forgets what the sessions' open permission requests would have booked.
  auto manager = session_manager::SessionManager::create();
  manager->owners().with("s1", [](session_manager::SessionOwner& o) {
    o.gates.open_permissions.remember(
        7, session_manager::events::open_permission_request("Bash", "git status"));
  });
  auto cleared = diagnostics_commands::audit_ledger_clear_command({manager});
  EXPECT_EQ(*cleared, (commands::Json{{"ok", true}}));
  EXPECT_EQ(fs::file_size(ledger()), 0u);
  EXPECT_EQ(
      manager->owners().with(
          "s1", [](session_manager::SessionOwner& o) { return o.gates.open_permissions.size(); }),
      0u);
  fs::remove(ledger());
  EXPECT_TRUE(diagnostics_commands::audit_ledger_clear_command({manager}));
  EXPECT_FALSE(fs::exists(ledger()));
}

// The line form allows any event text; an event this build does not write is still part of
// the audit trail.
TEST_F(LedgerQuery, OtherEventsAreListedExportedAndPrunedByAge) {
  using namespace std::chrono;
  const auto at = [](auto age) { return core::time::rfc3339(system_clock::now() - age); };
  write(line(at(days(1)), "permission_asked", "recent") + line(at(days(40)), "review", "old") +
        line(at(days(2)), "tool_start", "known"));

  const auto listed = list_entries(10);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].event, "permission_asked");
  EXPECT_EQ(listed[1].event, "review");

  const auto all = export_jsonl({});
  EXPECT_NE(all.find(R"("event":"permission_asked")"), std::string::npos) << all;
  const auto asked = export_jsonl({.event = "permission_asked"});
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1) << asked;
  EXPECT_NE(asked.find(R"("sessionId":"recent")"), std::string::npos) << asked;

  EXPECT_EQ(prune_by_setting(30).value(), 1u);
  const auto kept = list_entries(10);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].event, "permission_asked");
  EXPECT_EQ(kept[0].event, "tool_start");
}

TEST_F(LedgerQuery, AppendedLedgerIsPrivate) {
  write("");
  fs::permissions(ledger(), fs::perms(0644));
  ASSERT_TRUE(try_append(session_manager::events::build_tool_ledger_entry(
      "s", std::nullopt, "Bash", "tool_start", std::nullopt, std::nullopt, std::nullopt)));
  struct stat st {};
  ASSERT_EQ(::stat(ledger().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LedgerQuery, SavedExportLandsAtTheAnsweredPathOrStaysOnCancel) {
  auto staged = export_save::stage_export("vorrel-test-", "x.jsonl", "{}\n");
  ASSERT_TRUE(staged) << staged.error();
  struct stat st {};
  ASSERT_EQ(::stat(staged->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(staged->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> revealed;
  std::string title;
  const auto reveal = [&](const std::string& p) { revealed.push_back(p); };
  export_save::SaveRequest req{*staged, "Export audit ledger", "x.jsonl", "JSONL", {"jsonl"}};
  auto cancelled = commands::detail::answer_json(export_save::save_export_file_with(
      req,
      [&](const platform::SaveDialog& d) -> platform::DialogAnswer {
        title = d.title;
        return std::nullopt;
      },
      reveal));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["path"], staged->string());
  EXPECT_EQ((*cancelled)["sizeBytes"], 3);
  EXPECT_EQ(title, "Export audit ledger");
  EXPECT_TRUE(fs::exists(*staged));

  fs::create_directories(root());
  const auto dest = root() / "out.jsonl";
  auto saved = commands::detail::answer_json(export_save::save_export_file_with(
      req, [&](const platform::SaveDialog&) -> platform::DialogAnswer { return dest.string(); },
      reveal));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["path"], dest.string());
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(*staged));
  EXPECT_EQ(revealed, (std::vector<std::string>{staged->string(), dest.string()}));
}

}  // namespace
}  // namespace vorrel::audit_ledger

namespace vorrel::diagnostics_commands {
namespace {

class ProcessBudget : public store::testing::DataRootTest {};

TEST_F(ProcessBudget, ClampsTheSettingsAndCountsOnlyLiveAgents) {
  std::filesystem::create_directories(root());
  std::ofstream(root() / "settings.json")
      << R"({"theme":"dark","sessionDataMode":"isolated","permissionPolicy":"ask","mode":"agent",)"
         R"("onboardingDone":true,"setupSkipped":false,"maxConcurrentAgents":99,"agentIdleMinutes":0})";
  auto mgr = session_manager::SessionManager::create();
  // A background record whose agent is gone is neither listed nor counted.
  session_manager::SessionRecord rec;
  rec.session_id = "s-gone";
  (void)mgr->put_background(std::move(rec));
  auto out = process_budget_snapshot_command({mgr});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (commands::Json{{"live", 0},
                                  {"background", 0},
                                  {"parked", 0},
                                  {"totalWarm", 0},
                                  {"busy", 0},
                                  {"maxConcurrent", 32},
                                  {"idleMinutes", 1},
                                  {"liveSessionIds", commands::Json::array()},
                                  {"backgroundSessionIds", commands::Json::array()},
                                  {"parkedSessionIds", commands::Json::array()},
                                  {"available", true}}));
}

}  // namespace
}  // namespace vorrel::diagnostics_commands

namespace vorrel::export_save {
namespace {

TEST(ExportBytesSave, ChecksThePayloadAndWritesWhereAnswered) {
  struct Case {
    std::string base64;
    std::string error;
  } refused[] = {{"   ", "export payload is empty"},
                 {"AAA", "invalid base64: invalid length"},
                 {"AA=A", "invalid base64: invalid byte at offset 2"}};
  const auto never = [](const platform::SaveDialog&) -> platform::DialogAnswer {
    ADD_FAILURE() << "no dialog for a refused payload";
    return std::nullopt;
  };
  for (const auto& c : refused)
    EXPECT_EQ(export_bytes_save_with({c.base64, "x"}, never, [](const std::string&) {}).error(),
              c.error);
  const std::string big((kMaxExportBytes + 3) / 3 * 3 + 3, '\0');  // 41943043 bytes
  std::string encoded;
  encoded.resize(4 * big.size() / 3);
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                  reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
  EXPECT_EQ(export_bytes_save_with({encoded, "x"}, never, [](const std::string&) {}).error(),
            "export payload too large");

  const auto dir = vorrel::testing::make_temp_dir();
  platform::SaveDialog seen;
  std::vector<std::string> revealed;
  auto out = commands::detail::answer_json(export_bytes_save_with(
      {"AAAA", " ../notes/a\\b.txt ", std::nullopt, std::nullopt,
       std::vector<std::string>{" .md", "..", "TXT"}},
      [&](const platform::SaveDialog& d) -> platform::DialogAnswer {
        seen = d;
        return (dir / "sub" / "out.bin").string();
      },
      [&](const std::string& p) { revealed.push_back(p); }));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out,
            (commands::Json{
                {"cancelled", false}, {"ok", true}, {"path", (dir / "sub" / "out.bin").string()}}));
  EXPECT_EQ(seen.default_name, ".._notes_a_b.txt");
  EXPECT_EQ(seen.title, "Save file");
  EXPECT_EQ(seen.filters.at(0).patterns, (std::vector<std::string>{"*.md", "*.TXT"}));
  EXPECT_EQ(std::filesystem::file_size(dir / "sub" / "out.bin"), 3u);
  EXPECT_EQ(revealed.size(), 1u);

  auto cancelled = commands::detail::answer_json(export_bytes_save_with(
      {"AAAA", "x"},
      [](const platform::SaveDialog&) -> platform::DialogAnswer { return std::nullopt; },
      [](const std::string&) {}));
  EXPECT_EQ(*cancelled, (commands::Json{{"cancelled", true}, {"ok", false}, {"path", nullptr}}));
  std::filesystem::remove_all(dir);
}

// A save over a file the user chose to replace that is cut short (a full disk) leaves that file
// as it was, and nothing beside it.
TEST(ExportSave, ASaveCutShortLeavesTheReplacedFileAsItWas) {
  const auto dir = vorrel::testing::make_temp_dir();
  const auto dest = dir / "out.jsonl";
  const std::string old_text = "the export saved last week\n";
  const std::string payload(4096, 'x');
  std::string encoded(4 * payload.size() / 3 + 4, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(encoded.data()),
      reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()))));
  const auto answer = [&](const platform::SaveDialog&) -> platform::DialogAnswer {
    return dest.string();
  };
  const auto none = [](const std::string&) {};
  struct Case {
    std::string name;
    std::function<commands::Result()> save;
    std::string error;  // the answer's start (a short copy can be told as EIO)
  } cases[] = {
      {"a staged export",
       [&] {
         auto staged = stage_export("vorrel-test-", "x.jsonl", payload);
         EXPECT_TRUE(staged) << staged.error();
         vorrel::testing::FileSizeLimit limit(1024);
         return commands::detail::answer_json(save_export_file_with(
             {*staged, "Export", "x.jsonl", "JSONL", {"jsonl"}}, answer, none));
       },
       "copy archive: "},
      {"bytes from the page",
       [&] {
         vorrel::testing::FileSizeLimit limit(1024);
         return commands::detail::answer_json(
             export_bytes_save_with({encoded, "x.jsonl"}, answer, none));
       },
       "write file: File too large"},
  };
  for (const auto& c : cases) {
    { std::ofstream(dest, std::ios::binary | std::ios::trunc) << old_text; }
    auto saved = c.save();
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().starts_with(c.error)) << c.name << ": " << saved.error();
    std::ifstream in(dest, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_text) << c.name;
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"out.jsonl"}) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorrel::export_save
