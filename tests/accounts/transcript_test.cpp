/*
 * Covers turning pasted chat text into messages, choosing a title, and importing the result as a
 * stored session. The parser tests are a table of texts with either the messages or the error
 * expected. The import tests run on the fixture's own data folder and read the result back through
 * the store, including the case where writing the messages fails halfway and the new session has
 * to be undone.
 */
#include "accounts/transcript.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "support/file_size_limit.hpp"
#include "support/standin_env.hpp"

namespace vorrel::transcript {
namespace {

using M = ImportedMessage;
constexpr auto kMarkdownFailure =
    "Could not parse transcript. Use JSON messages array or markdown ## User / ## Assistant "
    "sections.";

// expected holds either the messages or the exact error text. The error "invalid JSON: " is
// special: the loop treats it as a prefix.
struct Case {
  const char* name;
  std::string text;
  std::expected<Messages, std::string> expected;
};

TEST(TranscriptTest, ReadsEveryForm) {
  // Content parts are joined by line breaks, and parts without text are skipped, so "a",
  // {"text":"b"}, {"x":1} and 3 give "a\nb". JSON role names match in any case, but the line
  // prefix "ai:" does not. Text before the first heading is dropped, and the heading "Assistant
  // User" counts as the user.
  const Case cases[] = {
      {"blank", " \n\t ", std::unexpected("empty transcript")},
      {"capitalised roles", R"([{"role":"Human","content":"hi"},{"role":"AI","content":"yo"}])",
       Messages{{"user", "hi"}, {"assistant", "yo"}}},
      {"content parts (lenient)", R"([{"role":"user","content":["a",{"text":"b"},{"x":1},3]}])",
       Messages{{"user", "a\nb"}}},
      {"empty array", "[]", std::unexpected("JSON array had no user/assistant messages")},
      {"only system roles (no lenient retry)", R"([{"role":"system","content":"s"}])",
       std::unexpected("JSON array had no user/assistant messages")},
      {"not JSON", "[oops", std::unexpected(std::string("invalid JSON: "))},
      {"lenient finds nothing", R"([{"author":"tool","text":"x"}, 5])",
       std::unexpected("No user/assistant messages found in JSON")},
      {"messages holds a string", R"({"messages":"hello"})", std::unexpected(kMarkdownFailure)},
      {"conversation array", R"({"conversation":[{"author":"me","message":"q"}]})",
       Messages{{"user", "q"}}},
      {"messages wins",
       R"({"conversation":[{"role":"user","text":"c"}],"messages":[{"role":"bot","text":"m"}]})",
       Messages{{"assistant", "m"}}},
      {"markdown sections", "intro\n## User\n\n  line 1\n\n    code\n## Assistant\nanswer\n\n",
       Messages{{"user", "line 1\n\n    code"}, {"assistant", "answer"}}},
      {"non-role heading stays content", "## User\nq\n## Notes\nmore\n## Assistant User\nagain",
       Messages{{"user", "q\n## Notes\nmore"}, {"user", "again"}}},
      {"prefixes", "User: hello\nAI: hi there\nai: not a prefix\nHuman: x",
       Messages{{"user", "hello"}, {"assistant", "hi there\nai: not a prefix"}, {"user", "x"}}},
  };
  for (const auto& c : cases) {
    auto got = parse_transcript(c.text);
    // This has to stop the test on a mismatch, because the lines below read the value or the error
    // of both sides and only one of the two exists.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else if (c.expected.error() == "invalid JSON: ") {
      // What follows the prefix is the JSON parser's own wording, so it is not compared.
      EXPECT_TRUE(got.error().starts_with("invalid JSON: ")) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.name;
    }
  }
}

TEST(TranscriptTest, TitleFromFirstUserLine) {
  // Forty characters is the longest title kept whole; one more brings the cut and the ellipsis.
  // Only the first line counts, so "second" never shows.
  const std::string forty(40, 'a');
  EXPECT_EQ(transcript_title(std::nullopt, {{"user", forty + "b\nsecond"}}), forty + "…");
  EXPECT_EQ(transcript_title(std::nullopt, {{"user", forty}}), forty);
  EXPECT_EQ(transcript_title(std::nullopt, {{"assistant", "x"}}), "Imported chat");
  EXPECT_EQ(transcript_title(std::string("  Mine "), {{"user", "x"}}), "Mine");
  // A blank title is treated like none given, and the first user line is used.
  EXPECT_EQ(transcript_title(std::string("   "), {{"user", "q"}}), "q");
}

class TranscriptImportTest : public testing::StandinTest {};

TEST_F(TranscriptImportTest, CreatesASessionWithItsMessages) {
  auto meta =
      import_transcript("## User\nHow?\n## Assistant\nLike this.", std::nullopt, std::nullopt);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->title, "How?");
  auto messages = store::load_messages(meta->id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[1].content, "Like this.");
  // Both messages share one time, so their order has to come from their place in the journal and
  // not from sorting by time.
  EXPECT_EQ(messages[0].created_at, messages[1].created_at);
  EXPECT_EQ(messages[0].id.size(), 36u);
  auto failed = import_transcript("   ", std::nullopt, std::nullopt);
  EXPECT_EQ(failed.error(), "empty transcript");
}

TEST_F(TranscriptImportTest, AFailedMessageWriteLeavesNoChatBehind) {
  auto kept = import_transcript("## User\nfirst\n## Assistant\nreply", std::nullopt, std::nullopt);
  ASSERT_TRUE(kept) << kept.error();
  const auto before = store::load_sessions_index();
  const std::string big(256 * 1024, 'x');
  // A default-made expected holds a value, so the ASSERT_FALSE below passes only if the import
  // itself returned an error.
  std::expected<store::SessionMeta, std::string> failed;
  {
    // The index row fits; the journal with the long reply does not.
    testing::FileSizeLimit limit(64 * 1024);
    // The reply is 256 KiB and the limit 64 KiB, so the failure comes only after the session was
    // created. The inner block lifts the limit before anything else is read or written.
    failed = import_transcript("## User\nsecond\n## Assistant\n" + big, std::nullopt, std::nullopt);
  }
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("write temp: "), std::string::npos) << failed.error();
  const auto after = store::load_sessions_index();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.front().id, kept->id);
  // The index alone would not show a folder left on disk, so the folders are counted too; the one
  // remaining belongs to the first import.
  std::size_t folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(standin.data_root() / "sessions"))
    folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, 1u);
}

}  // namespace
}  // namespace vorrel::transcript
