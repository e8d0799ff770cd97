// Masking of the known secrets and of credential-like words.
#include "diagnostics/redact.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::audit_ledger {
namespace {

TEST(RedactWith, FoldsWhiteSpaceAndMasksCredentialWords) {
  const std::string bearer25 = "Authorization:Bearer_abc";  // 24 bytes
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"a  b\nc", "a b c "},
      {bearer25 + "d", "[REDACTED] "},  // 25 bytes holding "Bearer"
      {"ab-" + std::string(17, 'x'), "ab-" + std::string(17, 'x') + " "},  // 20 bytes stay
      {"ab-" + std::string(18, 'x'), "[REDACTED] "},
      {"\"sk-" + std::string(18, 'x') + "\",", "[REDACTED] "},
      {"ztr-" + std::string(17, 'k') + " end", "[REDACTED] end "},
      {"proxy http://me:pw@127.0.0.1:8080 ok", "proxy http://me:[REDACTED]@127.0.0.1:8080 ok "},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_with(c.in, {}), c.out) << c.in;
}

TEST(RedactWith, KnownSecretsNeedEightBytes) {
  EXPECT_EQ(redact_with("v abcdefg end", {"abcdefg"}), "v abcdefg end ");
  EXPECT_EQ(redact_with("xabcdefghx abcdefgh", {"abcdefgh"}), "x[REDACTED]x [REDACTED] ");
}

TEST(ConfigToml, TakesApiKeyValuesAndBearerTokens) {
  const auto found = config_toml_secrets(
      "[model.a]\napi_key = \"abcdefgh12\"\n\"api_key\" = 'quotedvalue1'\napi_key = \"short\"\n"
      "headers = { Authorization = \"Bearer tok-1234567890\" }\r\n# api_key = later\n");
  EXPECT_EQ(found, (std::vector<std::string>{"abcdefgh12", "quotedvalue1", "tok-1234567890"}));
}

TEST(MaskFileText, KeepsJsonLinesParsing) {
  const std::string jsonl =
      "{\"summary\":\"key abcdefgh12 used\",\"n\":1}\n{\"toolName\":\"Bash\"}\nplain abcdefgh12\n";
  const auto out = mask_file_text(jsonl, {"abcdefgh12"});
  EXPECT_EQ(out.find("abcdefgh12"), std::string::npos);
  std::istringstream lines(out);
  std::string line;
  int parsed = 0;
  while (std::getline(lines, line))
    if (!line.empty() && line.front() == '{') {
      EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
      ++parsed;
    }
  EXPECT_EQ(parsed, 2);
  EXPECT_NE(out.find("plain [REDACTED]\n"), std::string::npos);
}

// A value stored under a secret-looking member is masked as the same "name: value" line of plain
// text is, whatever its shape; other members keep their text.
TEST(MaskFileText, MasksValuesOfSecretMembers) {
  struct Case {
    std::string in, hidden, kept;
  } cases[] = {
      {R"({"apiKey":"plainvalue12345","title":"kept words"})", "plainvalue12345", "kept words"},
      {"{\n  \"auth\": {\n    \"access_token\": \"abc123def456ghi\"\n  },\n  \"n\": 1\n}",
       "abc123def456ghi", "\"n\": 1"},
      {"{\"tool\":\"login\",\"input\":{\"password\":\"hunter2hunter2\"}}\nplain line\n",
       "hunter2hunter2", "plain line"},
      {R"({"headers":{"X-Api-Key":"abcdef123456"},"url":"https://a.example"})", "abcdef123456",
       "https://a.example"},
      {R"({"env":{"GITHUB_TOKEN":"ghx1234567890abcdef"},"apiKeys":["first-key-1","second-key-2"]})",
       "ghx1234567890abcdef", "GITHUB_TOKEN"},
      {R"({"apiKeys":["first-key-1","second-key-2"],"inputTokens":12})", "second-key-2",
       "\"inputTokens\": 12"},
  };
  for (const auto& c : cases) {
    const auto out = mask_file_text(c.in, {});
    EXPECT_EQ(out.find(c.hidden), std::string::npos) << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << out;
    EXPECT_NE(out.find("[REDACTED]"), std::string::npos) << out;
  }
  // An empty secret has nothing to hide; members that only mention a secret word keep their text.
  EXPECT_EQ(mask_file_text(R"({"token":""})", {}), "{\n  \"token\": \"\"\n}");
  EXPECT_EQ(mask_file_text(R"({"secretsBackend":"keychain","idempotencyKey":"k-1"})", {}),
            "{\n  \"secretsBackend\": \"keychain\",\n  \"idempotencyKey\": \"k-1\"\n}");
}

class KnownSecrets : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { secrets::forget_cached_secrets(); }
  void TearDown() override { secrets::forget_cached_secrets(); }
};

TEST_F(KnownSecrets, EveryStoredSecretIsMasked) {
  standin.write_file("data/secrets.json",
                     R"({"officialApiKey":"official-key-1","relayApiKey":"relay-key-22",)"
                     R"("sttCustomApiKeys":{"custom":"speech-key-333"}})");
  standin.write_file("data/settings.json",
                     R"({"theme":"dark","sessionDataMode":"isolated","permissionPolicy":"ask",)"
                     R"("mode":"agent","onboardingDone":true,"setupSkipped":false,)"
                     R"("proxyUrl":"http://u:proxypass9@127.0.0.1:9"})");
  std::filesystem::create_directories(standin.data_root() / "agent-home");
  std::ofstream(standin.data_root() / "agent-home" / "config.toml") << "api_key = \"abcdefgh12\"\n";
  std::filesystem::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel" / "auth.json")
      << R"({"tokens":{"access_token":"auth-token-4444","note":"plain words"}})";
  std::filesystem::create_directories(standin.data_root() / "accounts" / "a1");
  std::ofstream(standin.data_root() / "accounts" / "a1" / "auth.json")
      << R"({"refreshToken":"account-token-55"})";

  EXPECT_EQ(redact_secrets("x abcdefgh12 y"), "x [REDACTED] y ");
  const auto out = redact_secrets(
      "official-key-1 relay-key-22 speech-key-333 proxypass9 auth-token-4444 account-token-55 "
      "plain words");
  EXPECT_EQ(out, "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] plain words ");
}

TEST_F(KnownSecrets, McpAndChannelTokensAreMasked) {
  std::filesystem::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel" / "mcp_credentials.json")
      << R"({"servers":{"docs":{"access_token":"mcp-access-777","url":"https://docs.example"}}})";
  std::filesystem::create_directories(standin.data_root() / "remote");
  std::ofstream(standin.data_root() / "remote" / "channel-secrets.json")
      << R"({"tg-1":{"bot_token":"chan-bot-8888"},"fs-1":{"appId":"app-id-99999"}})";
  EXPECT_EQ(redact_secrets("mcp-access-777 chan-bot-8888 app-id-99999 https://docs.example"),
            "[REDACTED] [REDACTED] [REDACTED] https://docs.example ");
}

}  // namespace
}  // namespace vorrel::audit_ledger
