// Every file the host writes readable by its owner alone (mode 0600, or through the session
// API's private-file writer) is a member of the store's table of its own files, so that no file
// command, media route or search serves it. The writers are found in the sources: one added
// without its file joining the table fails here.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <variant>

#include <gtest/gtest.h>

#include "store/store_files.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"
#include "support/source_sites.hpp"

namespace vorrel::store::secret_files_tests {
namespace {

namespace fs = std::filesystem;

// Where a private file lies: under the data root ("@root/..."), in the CLI's own home
// ("@home/.vorrel/..."); the file names are the ones the writer uses.
struct Writes {
  int sites;                       // occurrences of the private-mode pattern in the file
  std::vector<std::string> files;  // what they write
  std::string not_a_store_file;    // or why what they write is none of the store's files
};

const std::map<std::string, Writes>& private_writers() {
  static const std::map<std::string, Writes> table = {
      {"src/acp_client/config_heal.cpp", {1, {"@root/agent-home/config.toml.bak-heal-1"}}},
      {"src/accounts/auth_file.cpp",
       {2,
        {"@root/accounts/a1/auth.json", "@root/agent-home/auth.json", "@home/.vorrel/auth.json"}}},
      {"src/agent_cli/agent_home_config.cpp",
       {1, {"@root/agent-home/config.toml", "@home/.vorrel/config.toml"}}},
      {"src/agent_cli/serve.cpp",
       {2, {"@root/agent-serve/secret", "@root/agent-serve/process.json"}}},
      {"src/agent_options/option_sync.cpp", {1, {"@root/agent-home/config.toml"}}},
      {"src/diagnostics/export_save.cpp",
       {4, {}, "a copy the user asked for, at the place the user chose"}},
      {"src/diagnostics/export_save.hpp", {1, {}, "the export's declarations"}},
      {"src/diagnostics/support_archive.cpp",
       {1, {}, "a bundle handed to the user, in a private folder of the temporary folder"}},
      {"src/diagnostics/tool_ledger.cpp", {5, {"@root/audit/tool_ledger.jsonl"}}},
      {"src/mcp_oauth/credentials.cpp", {2, {"@root/agent-home/mcp_credentials.json"}}},
      {"src/models/models_aux_view.cpp", {1, {"@root/agent-home/config.toml"}}},
      {"src/models/official_home.cpp", {1, {"@root/agent-home-official/config.toml"}}},
      {"src/platform/headless/page_resume.cpp", {1, {"@root/headless-page.json"}}},
      {"src/platform/single_instance.cpp",
       {2, {}, "the instance lock (no bytes) and its socket (no file to read)"}},
      {"src/core/net/local_listener.cpp", {1, {}, "a socket, no file to read"}},
      {"src/providers/route.cpp", {1, {"@root/agent-home/auth.json"}}},
      {"src/remote_im/files.cpp",
       {2, {"@root/remote/channels.json", "@root/remote/channel-secrets.json"}}},
      {"src/remote_im/turn_records.cpp", {1, {"@root/remote/running-turns.json"}}},
      {"src/remote_im/channels/workplace_common.cpp",
       {2,
        {"@root/remote/weixin/i1/context_tokens.json", "@root/remote/dingtalk-webhooks/i1.json"}}},
      {"src/session_api/private_file.cpp", {4, {}, "the private-file writer; its callers follow"}},
      {"src/session_api/private_file.hpp", {2, {}, "the private-file writer's declarations"}},
      {"src/session_api/http_api.cpp", {1, {"@root/session-api.json"}}},
      {"src/session_api/send_queue.cpp",
       {2, {"@root/session-api-queue.json", "@root/session-api-queue.tail.jsonl"}}},
      {"src/session_api/idempotency.cpp",
       {2, {"@root/session-api-idempotency.json", "@root/session-api-idempotency.tail.jsonl"}}},
      {"src/settings/file.cpp", {1, {"@root/settings.json"}}},
      {"src/settings/secrets_file.cpp", {2, {"@root/secrets.json"}}},
      {"src/ssh_remote/sessions.cpp", {1, {"@root/ssh-imported-sessions.json"}}},
      {"src/store/data_root.cpp", {1, {}, "narrows the table's own secret files to their owner"}},
      {"src/store/commit_log.cpp", {2, {"@root/store-commit.log"}}},
  };
  return table;
}

std::map<std::string, int> private_write_sites() {
  return vorrel::testing::source_sites(
      std::regex(
          R"(\b0600\b|\bS_IRUSR\b|perms::owner_read|\bwrite_private_file\s*\(|\bSyncedLog\b)"),
      {"0600", "S_IRUSR", "owner_read", "write_private_file", "SyncedLog"});
}

TEST(SecretFiles, EveryPrivateWriterIsInTheTable) {
  const auto sites = private_write_sites();
  const auto& table = private_writers();
  for (const auto& [file, count] : sites) {
    auto known = table.find(file);
    if (known == table.end()) {
      ADD_FAILURE() << file << " writes " << count
                    << " private file(s) this test does not know: name what they write";
      continue;
    }
    EXPECT_EQ(count, known->second.sites)
        << file << ": a private write was added or removed; name what it writes";
  }
  for (const auto& [file, writes] : table) {
    EXPECT_TRUE(sites.contains(file)) << file << " no longer writes a private file";
    EXPECT_NE(writes.files.empty(), writes.not_a_store_file.empty()) << file;
  }
}

class SecretFilesTest : public testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    home_ = root().parent_path() / "home";
    if (const char* old = ::getenv("HOME")) saved_home_ = old;
    vorrel::testing::set_env("HOME", home_.c_str());
  }
  void TearDown() override {
    if (saved_home_)
      vorrel::testing::set_env("HOME", saved_home_->c_str());
    else
      vorrel::testing::unset_env("HOME");
    DataRootTest::TearDown();
  }
  fs::path place(const std::string& named) const {
    if (named.starts_with("@root/")) return root() / named.substr(6);
    if (named.starts_with("@home/")) return home_ / named.substr(6);
    ADD_FAILURE() << "unknown place " << named;
    return {};
  }
  fs::path home_;
  std::optional<std::string> saved_home_;
};

TEST_F(SecretFilesTest, EveryPrivateFileIsAStoreFile) {
  for (const auto& [writer, writes] : private_writers())
    for (const auto& named : writes.files) {
      const auto path = place(named);
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "private";
    }
  const auto files = StoreFiles::current();
  for (const auto& [writer, writes] : private_writers())
    for (const auto& named : writes.files) {
      const auto canonical = fs::canonical(place(named));
      struct stat st {};
      ASSERT_EQ(::stat(canonical.c_str(), &st), 0) << canonical;
      EXPECT_TRUE(files.covers(canonical, &st))
          << named << " (written private by " << writer << ") is not in the table of store files";
    }
}

// A hard link placed in a project, outside the data root, to any file the host writes private, to
// any secret entry of the store's table, or to any secret file of an agent home or a copy of one
// (a backup set aside, a temporary sibling) is caught by its identity: the files of every table,
// so that an entry dropped from one is still asked for by another.
TEST_F(SecretFilesTest, AHardLinkInAProjectToAnyPrivateFileIsCovered) {
  std::vector<fs::path> named;
  for (const auto& [writer, writes] : private_writers())
    for (const auto& file : writes.files) named.push_back(place(file));
  for (const StoreEntry& entry : store_entries())
    if (entry.secret)
      named.push_back(entry.folder ? root() / std::string(entry.path) / "i1/private.json"
                                   : root() / std::string(entry.path));
  for (const auto& home : agent_home_dirs())
    for (std::string_view file : agent_home_secret_files())
      for (const std::string copy : {"", ".bak-heal-7", ".lock"})
        named.push_back(home / (std::string(file) + copy));
  const auto project = root().parent_path() / "project";
  fs::create_directories(project);
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto& path = named[i];
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "private";
    fs::create_hard_link(path, project / ("linked-" + std::to_string(i)));
  }
  const auto files = StoreFiles::current();
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto link = fs::canonical(project / ("linked-" + std::to_string(i)));
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0) << link;
    EXPECT_TRUE(files.covers(link, &st)) << "a hard link to " << named[i] << " is not covered";
  }
}

}  // namespace
}  // namespace vorrel::store::secret_files_tests
