// The texts of a send, chat references and transcripts, and the failure texts of a turn.
#include <gtest/gtest.h>

#include "session_manager/records/session_journal.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/chat_refs.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/message_text.hpp"

namespace vorrel::session_manager {
namespace {

using session_attach::ChatRefVariant;
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Left without the closing brackets so that a case can add a variant first, as in kRef +
// ":user]]".
const std::string kRef = std::string("[[chat:") + kId;

TEST(SendTextsTest, DisplayAgentAndPromptTexts) {
  // References are collected from the display text, which is the text itself when none is given;
  // the last case has one only in the text and counts 0. The prompt loses them in any case, and
  // the spaces around stay, hence the two in "before  after". An id that is not well formed is
  // ordinary text and is kept. The prompt is trimmed, while a given display text keeps its
  // trailing space.
  struct Case {
    std::string text;
    std::optional<std::string> display;
    std::string want_display, want_prompt;
    std::size_t refs;
  };
  const std::vector<Case> cases = {
      {"  hi  ", std::nullopt, "hi", "hi", 0},
      {"hi", " \r\n ", "hi", "hi", 0},
      {"hi", "a\r\nb\rc ", "a\nb\nc ", "hi", 0},
      {"before " + kRef + "]] after", std::nullopt, "before " + kRef + "]] after", "before  after",
       1},
      {"x [[chat:nope]] y", std::nullopt, "x [[chat:nope]] y", "x [[chat:nope]] y", 0},
      {"ask", kRef + ":user]] " + kRef + ":full]]", kRef + ":user]] " + kRef + ":full]]", "ask", 1},
      {kRef + "]] only", "shown", "shown", "only", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = process::prepare_send_texts(c.text, c.display);
    EXPECT_EQ(t.display_text, c.want_display);
    EXPECT_EQ(t.prompt_text, c.want_prompt);
    EXPECT_EQ(t.chat_refs.size(), c.refs);
  }
  // The same chat named twice gives one reference, and the first variant wins.
  auto twice = process::prepare_send_texts("x", kRef + ":user]] " + kRef + ":full]]");
  EXPECT_EQ(twice.chat_refs[0].variant, ChatRefVariant::UserOnly);
}

TEST(SendTextsTest, TrailingMentions) {
  using A = store::MessageAttachmentStored;
  // Mention lines at the end that belong to an attachment are taken off and written again after
  // one blank line, so "look\n@/a.png" does not end up with two. Paths are trimmed, a blank path
  // gives no mention, and the same path attached twice is mentioned once.
  struct Case {
    std::string display;
    std::vector<A> attachments;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"look\n@/a.png", {{"/a.png", "a", false}}, "look\n\n@/a.png"},
      {"", {{"  /b c.txt ", "b", false}}, "@/b c.txt"},
      {"text\n\n\n", {{"  ", "x", false}}, "text"},
      {"hi", {{"/x", "x", false}, {"/x", "x", false}}, "hi\n\n@/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process::split_trailing_mentions(c.display, c.attachments), c.want);
}

TEST(SendTextsTest, MentionedImagePaths) {
  auto rules = process::default_image_path_rules();
  // The ending is matched without regard to case, and white space before the "@" is allowed.
  // Absolute paths count, with a drive letter too, while "rel/c.png" is passed over. The repeated
  // path is listed once, in the place where it first stood.
  EXPECT_EQ(process::mentioned_image_paths(
                "@/tmp/A.PNG\n @C:\\pics\\b.jpg\n@rel/c.png\n@/tmp/A.PNG", rules),
            (std::vector<std::string>{"/tmp/A.PNG", "C:\\pics\\b.jpg"}));
}

TEST(SendTextsTest, StoredMessageJsonHasSixKeysWithoutOptionalParts) {
  store::ChatMessageStored m;
  m.id = "i";
  m.role = "user";
  m.content = "c";
  auto j = core::records::to_json(session_manager::records::chat_message_record(m));
  // Optional parts that are unset are left out altogether, except "thought", which is there as
  // null. A reader may rely on that key being present.
  EXPECT_EQ(j.size(), 6u);
  EXPECT_TRUE(j["thought"].is_null());
  // The time was never set, so it is the epoch.
  EXPECT_EQ(j["createdAt"], "1970-01-01T00:00:00Z");
}

TEST(ChatRefsTest, ReferenceBodies) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // The id may be in either case but the variant may not, and at most one variant is allowed. The
  // last body has 34 plain characters and a two-byte letter, which makes 36 bytes, the length of a
  // real id; a check of the length alone would let it through.
  struct Case {
    std::string body;
    std::optional<ChatRefVariant> want;
  };
  const std::vector<Case> cases = {
      {kId, ChatRefVariant::Recent},
      {std::string(kId) + ":recent", ChatRefVariant::Recent},
      {std::string(kId) + ":user", ChatRefVariant::UserOnly},
      {std::string(kId) + ":full", ChatRefVariant::Full},
      {std::string(kId) + ":recent:user", std::nullopt},
      {std::string(kId) + ":USER", std::nullopt},
      {upper, ChatRefVariant::Recent},
      {std::string("0f8fad5b-d9cb-469f-a165-7086772895") + "\xc3\xa9" + ":user", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto ref = session_attach::parse_chat_reference(c.body);
    ASSERT_EQ(ref.has_value(), c.want.has_value());
    if (ref) {
      EXPECT_EQ(ref->variant, *c.want);
    }
  }
  // The id is handed on as it was written, not turned into lower case.
  EXPECT_EQ(session_attach::parse_chat_reference(upper)->id, upper);
}

store::ChatMessageStored turn_msg(std::string role, std::string content, bool error = false) {
  store::ChatMessageStored m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.is_error = error;
  return m;
}

TEST(ChatRefsTest, TranscriptSelectionTruncationAndOmission) {
  // The tool row is left out. The 2500 characters exceed the limit of 2000 for one message, so
  // 1960 are kept, followed by the ellipsis and a note with the original length. The failed reply
  // is marked in its heading.
  std::vector<store::ChatMessageStored> list = {turn_msg("tool", "never"),
                                                turn_msg("user", std::string(2500, 'a')),
                                                turn_msg("assistant", "bad", true)};
  auto t = session_attach::expand_chat_references(list, {16, 2000, 14000, false});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "### User\n" + std::string(1960, 'a') + "\u2026\n[truncated 2500 chars]\n\n" +
                    "### Assistant (error)\nbad\n\n");

  std::vector<store::ChatMessageStored> many;
  // With room for 16 messages, m0 to m3 of the 20 are dropped. The text starts directly with m4,
  // so messages dropped by count leave no note behind.
  for (int i = 0; i < 20; ++i) many.push_back(turn_msg("user", "m" + std::to_string(i)));
  auto newest = session_attach::expand_chat_references(many, {16, 2000, 14000, false});
  EXPECT_EQ(newest->find("m3\n"), std::string::npos);
  EXPECT_EQ(newest->find("### User\nm4\n"), 0u);

  // Each turn takes 111 characters with its heading and blank line, so two do not fit into 150.
  // The newest is kept, and a note takes the place of the older one.
  std::vector<store::ChatMessageStored> big = {turn_msg("user", std::string(100, 'x')),
                                               turn_msg("user", std::string(100, 'y'))};
  auto omitted = session_attach::expand_chat_references(big, {16, 2000, 150, false});
  EXPECT_EQ(*omitted, "### \u2026\n[earlier turns omitted for length]\n\n### User\n" +
                          std::string(100, 'y') + "\n\n");
  // With no row that can be shown, the result is empty and not an empty text.
  EXPECT_FALSE(session_attach::expand_chat_references({turn_msg("system", "x")}, {}));
}

TEST(TurnFailureTest, Summaries) {
  // Known failures are found without regard to case and become a fixed word; what follows
  // "stderr:" is not shown. Longer texts are cut at 160 bytes but never inside a character: 159
  // letters and a two-byte "é" make 161, so the "é" goes as a whole. Colour codes are removed.
  struct Case {
    std::string message, summary;
  };
  const std::vector<Case> cases = {
      {"rpc timeout on session/prompt (id=3); stderr: boom", "turn_timeout"},
      {"RPC Channel CLOSED", "agent_disconnected"},
      {"stderr: only the tail", ""},
      {std::string(200, 'a'), std::string(160, 'a') + "\u2026"},
      {std::string(159, 'a') + "\u00e9", std::string(159, 'a') + "\u2026"},
      {"\x1b[31mred\x1b[0m h\u00e9", "red h\u00e9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process::turn_error_summary(c.message), c.summary) << c.message;
  // Without a summary the code stands alone, with no blank lines after it.
  EXPECT_EQ(process::turn_error_content("AGENT_CRASHED", ""), "**AGENT_CRASHED**");
  EXPECT_EQ(process::turn_error_content("NETWORK_PROVIDER", "turn_timeout"),
            "**NETWORK_PROVIDER**\n\nturn_timeout");
}

TEST(TurnFailureTest, PreferSecondText) {
  // The longer text wins and a tie keeps the first. A text whose first line ends in "|tool" loses
  // to a plain one whatever the lengths, as the fourth and fifth cases show from either side.
  struct Case {
    std::string first, second;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same", "same", false},
      {"short", "longer https://x.y", true},
      {"abcd", "wxyz", false},
      {"plain", "x|tool\nmore text here", false},
      {"a|tool", "plain text that is long", true},
      {"plain text", "ends|tool", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process::prefer_second_text(c.first, c.second), c.want)
        << c.first << " / " << c.second;
}

TEST(TurnFailureTest, CanonicalStopReasons) {
  // Known reasons are trimmed and mapped to a fixed name. An unknown single word such as "Stop"
  // passes unchanged, while an empty text or one with a hyphen or a space inside becomes
  // "cancelled".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" user ", "user_stop"},   {"Stop", "Stop"},
      {"a-b", "cancelled"},      {"a b", "cancelled"},
      {"", "cancelled"},         {"models_aux", "provider_route"},
      {"idle_timeout", "stall"}, {"process_exit", "agent_exit"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(stream::canonical_stop_reason(in), want) << in;
}

}  // namespace
}  // namespace vorrel::session_manager
