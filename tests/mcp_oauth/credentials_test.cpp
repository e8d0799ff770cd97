// The stored credentials: finding an entry in either layout, reading its expiry, the save into
// both credential files and both config files, and the form encoding of token requests.
#include "mcp_oauth/credentials.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_oauth/oauth_fixture.hpp"
#include "store/atomic.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::mcp_oauth::test {
namespace {

// Checks how MCP OAuth credentials are found, parsed, encoded and saved. The first tests hand JSON
// or text straight to the functions and touch no files. The SaveTest ones go through
// save_credential, which looks the server up in the fixture's servers list and then updates both
// credential files and both config files. A test therefore fills servers before it saves, and
// judges the result by what can be read back from disk.
TEST(McpCredentials, EntriesAreFoundUnderServersAndAtTheTopLevel) {
  const auto file = json::parse(R"({
    "servers": {"A": {"access_token": "a"}},
    "B": {"token_response": {"access_token": "  b  ", "expires_in": 60}, "obtained_at": 1000},
    "C": {"token_response": {"access_token": "c", "expires_in": 60}},
    "D": {"access_token": "d", "expires_at": 1000000000001},
    "E": {"access_token": "e", "expires_at": 1000000000000, "resource": "", "url": "https://u"},
    "F": {"access_token": "f", "url": "https://u", "refresh_token": " r "},
    "G": {"access_token": "   "},
    "H": {"token_response": "tok"},
    "I": {"access_token": "i", "expires_at": -5}
  })");
  // A missing token means that no credential may be found at all: G is blank, H is not an object,
  // and the name "a" does not match "A".
  const struct {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::uint64_t> expires_at;
  } cases[] = {
      {"A", "a", std::nullopt},
      {"B", "b", 1060},
      {"C", "c", 0},
      {"D", "d", 1000000000},
      {"E", "e", 1000000000000},
      {"F", "f", std::nullopt},
      {"G", std::nullopt, std::nullopt},
      {"H", std::nullopt, std::nullopt},
      {"I", "i", std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_stored_credential(file, c.name);
    // Stops the test on a mismatch, since the lines below read through both optionals.
    ASSERT_EQ(got.has_value(), c.token.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->access_token, *c.token) << c.name;
    EXPECT_EQ(got->expires_at, c.expires_at) << c.name;
  }
  EXPECT_FALSE(read_stored_credential(file, "E")->resource) << "a present resource wins over url";
  // F has no resource key, so its url stands in; in E the key is there but empty, and that blocks
  // the url.
  EXPECT_EQ(read_stored_credential(file, "F")->resource, "https://u");
  EXPECT_EQ(read_stored_credential(file, "F")->refresh_token, "r");
  // A file whose top level is not an object holds no entries, and asking is no error.
  EXPECT_FALSE(read_stored_credential(json::array(), "A"));
}

TEST(McpCredentials, FormEncodingKeepsOnlyUnreservedCharacters) {
  // A blank becomes %20, not the plus sign often seen in forms.
  EXPECT_EQ(form_encode({{"a b", "x/y~"}}), "a%20b=x%2Fy~");
  // Encoding works on bytes: é is two in UTF-8 and gives %C3%A9. The pairs keep their order.
  EXPECT_EQ(form_encode({{"k", "+&=é"}, {"s", "-._"}}), "k=%2B%26%3D%C3%A9&s=-._");
}

TEST(McpCredentials, TokenResponsesAreReadStrictly) {
  // Strict about types, not about extras: blanks around the object and the unknown field x are
  // accepted.
  const auto ok = parse_token_response(R"( {"access_token": "t", "expires_in": 5, "x": 1} )");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->expires_in, 5u);
  EXPECT_FALSE(ok->refresh_token);
  EXPECT_EQ(parse_token_response(R"({"token_type": "Bearer"})").error(),
            "missing field `access_token`");
  // A wrong expires_in fails the whole answer instead of being treated as missing, and so does
  // text after the object.
  for (const char* bad :
       {R"({"access_token": "t", "expires_in": -1})", R"({"access_token": "t", "expires_in": 1.5})",
        R"({"access_token": "t", "expires_in": "5"})", R"({"access_token": "t"} trailing)"})
    EXPECT_FALSE(parse_token_response(bad)) << bad;
}

TEST(McpCredentials, TheFileKeepsItsLayout) {
  const json entry = {{"access_token", "n"}};
  // The servers key alone decides the layout: the new entry goes below it even though B already
  // stands at the top level.
  auto wrapped = with_entry(json::parse(R"({"servers": {"A": {}}, "B": {"old": 1}})"), "B", entry);
  EXPECT_EQ(wrapped["servers"]["B"], entry);
  EXPECT_EQ(wrapped["B"], json({{"old", 1}})) << "the old top-level entry stays";
  // A null servers still marks the wrapped layout and is turned into an object.
  EXPECT_EQ(with_entry(json::parse(R"({"servers": null})"), "B", entry)["servers"]["B"], entry);
  // An array cannot hold named entries, so it is replaced as a whole.
  EXPECT_EQ(with_entry(json::array({1}), "B", entry), json({{"B", entry}}));
  EXPECT_EQ(with_entry(json::parse(R"({"A": 1})"), "B", entry), json({{"A", 1}, {"B", entry}}));
}

class SaveTest : public OAuthTest {};

TEST_F(SaveTest, ASaveWritesTheBearerIntoBothConfigsAndOwnerOnlyCredentialFiles) {
  // The two header names differ by case. The save replaces Authorization and must leave the other
  // alone; the url loses its blanks on the way into the config.
  servers = {{"remote", " https://mcp.example/v1 ",
              std::map<std::string, std::string>{{"Authorization", "Bearer old"},
                                                 {"authorization", "keep"}},
              std::nullopt}};
  // With neither lifetime nor type given, the stored entry falls back to 3600 seconds and Bearer,
  // as checked below.
  TokenResponse token{" tok1 ", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_credential("remote", token, "cid", std::nullopt, "https://as/token",
                              "https://mcp.example/v1", std::nullopt));
  for (const auto& config : config_files()) {
    const auto text = read_text(config);
    EXPECT_NE(text.find("[mcp_servers.remote.headers]"), std::string::npos) << config;
    EXPECT_NE(text.find("Authorization = \"Bearer tok1\""), std::string::npos) << text;
    EXPECT_NE(text.find("authorization = \"keep\""), std::string::npos) << text;
    EXPECT_NE(text.find("url = \"https://mcp.example/v1\""), std::string::npos) << text;
  }
  for (const auto& file : credential_files()) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // Owner read and write, nothing for group or others, since the file holds tokens in plain
    // text.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    const auto entry = json::parse(read_text(file))["remote"];
    EXPECT_EQ(entry["access_token"], "tok1");
    EXPECT_EQ(entry["expires_in"], 3600);
    EXPECT_EQ(entry["expires_at"].get<std::uint64_t>(),
              entry["obtained_at"].get<std::uint64_t>() + 3600);
    EXPECT_EQ(entry["token_type"], "Bearer");
    EXPECT_FALSE(entry.contains("refresh_token"));
  }
  // One save, one invalidation, although several files were written.
  EXPECT_EQ(invalidations, 1);

  // A refresh answer without refresh token or scope keeps the stored ones.
  ASSERT_TRUE(save_credential("remote", {"tok2", "r1", 60, "Bearer", "read"}, "cid", "sec",
                              "https://as/token", "https://mcp.example/v1", std::nullopt));
  // The blank refresh token counts as missing, so r1 stays. The client secret is not passed this
  // time either, and the stored one is kept in the same way.
  ASSERT_TRUE(save_credential("remote", {"tok3", " ", std::nullopt, std::nullopt, std::nullopt},
                              "cid", std::nullopt, "https://as/token", "https://mcp.example/v1",
                              std::nullopt));
  const auto stored = load_credential("remote");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "tok3");
  EXPECT_EQ(stored->refresh_token, "r1");
  EXPECT_EQ(stored->scope, "read");
  EXPECT_EQ(stored->client_secret, "sec");
}

TEST_F(SaveTest, ASaveNeedsAConfiguredRemoteServer) {
  TokenResponse token{"t", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(save_credential("nope", token, "c", std::nullopt, "e", "r", std::nullopt).error(),
            "MCP server 'nope' not found in config");
  // A stdio server has no URL, so there is nothing a bearer token could be sent to.
  servers = {{"fs", std::nullopt, std::nullopt, "stdio"}};
  EXPECT_EQ(save_credential("fs", token, "c", std::nullopt, "e", "r", std::nullopt).error(),
            "MCP server 'fs' has no URL");
  // Both refusals come before anything is written.
  EXPECT_FALSE(std::filesystem::exists(credential_files()[0]));
}

TEST_F(SaveTest, SavesSideBySideKeepEachOthersEntries) {
  // Filled before the threads start and not changed while they run, as the saves read this list.
  for (int i = 0; i < 8; ++i)
    servers.push_back(
        {"s" + std::to_string(i), "https://m/" + std::to_string(i), std::nullopt, std::nullopt});
  std::vector<std::thread> threads;
  // Each save reads a whole file, changes one entry and writes the file back. If two of them
  // overlapped, the later write would drop the entry of the earlier.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      TokenResponse token{"t" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt};
      (void)save_credential("s" + std::to_string(i), token, "c", std::nullopt, "https://e", "r",
                            std::nullopt);
    });
  // The files are read only after the last save has ended.
  for (auto& t : threads) t.join();
  for (const auto& file : credential_files()) {
    const auto all = json::parse(read_text(file));
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(all["s" + std::to_string(i)]["access_token"], "t" + std::to_string(i)) << file;
  }
  const auto config = read_text(config_files()[0]);
  // The closing quote pins the end of the token.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(config.find("Bearer t" + std::to_string(i) + "\""), std::string::npos);
}

TEST_F(SaveTest, ACredentialFileThatCannotBeReadIsNotReplaced) {
  servers = {{"remote", "https://mcp.example/v1", std::nullopt, std::nullopt}};
  TokenResponse token{"tok", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto file = credential_files()[0];
  // The scratch folder lies beside the credential folder, not in it, so what is prepared there
  // does not mix with the stored files.
  for (const auto& place :
       vorrel::testing::unreadable_places(file.parent_path().parent_path() / "scratch")) {
    vorrel::testing::put_unreadable(file, place);
    // The save has to fail here: taking an unreadable file for an empty one would wipe out the
    // other servers' entries.
    EXPECT_FALSE(save_credential("remote", token, "cid", std::nullopt, "https://as/token",
                                 "https://mcp.example/v1", std::nullopt))
        << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(file, place));
  }
}
TEST_F(SaveTest, ADamagedCredentialFileIsSetAsideBeforeItIsReplaced) {
  servers = {{"remote", "https://mcp.example/v1", std::nullopt, std::nullopt}};
  TokenResponse token{"tok", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto file = credential_files()[0];
  // The first text lacks its closing braces and does not parse; the second is valid JSON but an
  // array. Both count as damaged.
  for (const std::string damaged : {R"({"other": {"access_token": "kept")", R"(["other"])"}) {
    SCOPED_TRACE(damaged);
    // The stream below sits in its own block, so it is closed and the text is on disk before the
    // save reads it.
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << damaged; }
    ASSERT_TRUE(save_credential("remote", token, "cid", std::nullopt, "https://as/token",
                                "https://mcp.example/v1", std::nullopt));
    EXPECT_EQ(json::parse(read_text(file))["remote"]["access_token"], "tok");
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
        aside.push_back(entry.path());
    // Exactly one copy, holding the old bytes unchanged, so the entry that could not be parsed can
    // still be recovered by hand.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), damaged);
    // Removed so that the next round again counts one copy.
    std::filesystem::remove(aside[0]);
  }
  (void)store::take_quarantine_notice();
}
}  // namespace
}  // namespace vorrel::mcp_oauth::test
