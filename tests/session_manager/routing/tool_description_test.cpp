// How tool calls are named, kinded and headlined, and which texts of a call are shown.
#include <gtest/gtest.h>

#include "session_manager/routing/tool_description.hpp"

namespace vorrel::session_manager::events {
namespace {

using nlohmann::json;

// Runs literal tool-call JSON through the functions that label a tool call and pick out its
// visible texts, and compares the results with expected values. The kind, name and headline tests
// settle what a call is titled when its fields are missing, generic or repeated. The edit and
// content tests settle which field wins and where long text is cut. The media tests separate three
// questions: whether a tool may yield media, where a reference is looked for, and in which status
// it counts. The tests share no fixture; each builds its own input.
TEST(ToolDescription, KindAndName) {
  struct Case {
    const char* call;
    const char* title;
    const char* kind;
    std::pair<std::string, std::string> expected;  // (kind, name)
  };
  // The server name is joined to the tool name with "__" unless the name already carries it, so
  // "files__read" on server "files" is not doubled. A bare query is taken for a tool search and
  // quoted in the name. In the "Fetch: page" row the passed title "tool" is too generic to use, so
  // the call's own title wins, over toolName as well, and the kind follows from that title.
  const Case cases[] = {
      {R"({"rawOutput":{"tool_name":"read","server_name":"files"}})",
       "Tool",
       "",
       {"use_tool", "files__read"}},
      {R"({"rawOutput":{"tool_name":"files__read","server":"files"}})",
       "",
       "",
       {"use_tool", "files__read"}},
      {R"({"_meta":{"zentari/tool":{"name":"SearchTool"}}})",
       "",
       "other",
       {"search_tool", "search_tool"}},
      {R"({"rawInput":{"query":"pdf"}})", "", "", {"search_tool", "Search tools: \"pdf\""}},
      {R"({})", "", "", {"tool", "tool"}},
      {R"({})", "", "web_fetch", {"web_fetch", "web fetch"}},
      {R"({})", "Run tests", "execute", {"execute", "Run tests"}},
      {R"({})", "", "search", {"search", "search"}},
      {R"({"rawInput":{"variant":"UseTool"}})", "", "", {"use_tool", "use_tool"}},
      {R"({"rawInput":{"variant":"Lookup"}})", "", "", {"lookup", "Lookup"}},
      {R"({"title":"Fetch: page","toolName":"ignored"})", "tool", "", {"web_fetch", "Fetch: page"}},
      {R"({"toolName":"grep_files"})", "", "read", {"read", "grep_files"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_tool_kind_and_name(json::parse(c.call), c.title, c.kind), c.expected)
        << c.call << " / " << c.title << " / " << c.kind;
}

TEST(ToolDescription, CanonicalKind) {
  struct Case {
    const char* kind;
    const char* name;
    const char* expected;
  };
  // A given kind is trimmed and mapped first; an empty one is derived from the name. The last two
  // rows belong together: "other" gives way to the "__" in the name, while "Other" comes back
  // unchanged.
  const Case cases[] = {
      {"search", "", "web_search"},
      {"fetch", "", "web_fetch"},
      {" execute ", "", "execute"},
      {"", "Fetch: url", "web_fetch"},
      {"", "web search now", "web_search"},
      {"", "search tools", "search_tool"},
      {"", "search tools x", "search_tool"},
      {"other", "srv__tool", "use_tool"},
      {"Other", "x", "Other"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical_tool_kind(c.kind, c.name), c.expected) << c.kind << "/" << c.name;
}

TEST(ToolDescription, HeadlineAndSquash) {
  std::string long_name;
  // Sixty pieces of six bytes make 360. With whitespace squashed they still make 60 * 5 - 1 = 299,
  // more than the 240 expected below, so the test covers both the squashing and the cut.
  for (int i = 0; i < 60; ++i) long_name += "word\n ";
  struct Case {
    std::string name;
    const char* fallback;
    std::optional<std::string_view> d1, d2;
    std::string expected;
  };
  // A generic name such as "tool", or one equal to the fallback, gives way to the details, and the
  // later non-empty detail wins. Underscores become spaces when the fallback supplies the
  // headline, but a name that is used itself keeps them: compare the two "web_search" rows.
  const Case cases[] = {
      {"  Read   file ", "read", std::nullopt, std::nullopt, "Read file"},
      {"tool", "x", "first", "second", "second"},
      {"web_fetch", "web_fetch", "https://a", "", "https://a"},
      {"", "web_search", std::nullopt, std::nullopt, "web search"},
      {"web_search", "tool", std::nullopt, std::nullopt, "web_search"},
      {"", "", std::nullopt, std::nullopt, "tool"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_headline(c.name, c.fallback, c.d1, c.d2), c.expected) << c.name;
  const auto headline = tool_headline(long_name, "", std::nullopt, std::nullopt);
  EXPECT_EQ(headline.size(), 240u);
  EXPECT_EQ(headline.find('\n'), std::string::npos);
  // The limit counts characters, not bytes: "a b " and one two-byte letter are five characters in
  // six bytes, and the second such letter is dropped whole. The leading em space shows that
  // Unicode blanks are squashed too.
  EXPECT_EQ(squash_whitespace("\xE2\x80\x83 a\t\tb \xC3\xA9\xC3\xA9 ", 5), "a b \xC3\xA9");
}

TEST(ToolDescription, EditTextsFirstHitDecides) {
  // The first key present decides, even when its value is unusable: old_string holds a number, so
  // the old text is absent and oldString is not tried in its place.
  auto [old_text, new_text] =
      edit_texts(json::parse(R"({"rawInput":{"old_string":5,"oldString":"x","newString":"y"}})"));
  EXPECT_EQ(old_text, std::nullopt);
  EXPECT_EQ(new_text, "y");
  // Text is handed on with its blanks, since they matter in an edit, but an empty string counts as
  // no text.
  auto [o2, n2] = edit_texts(json::parse(R"({"rawInput":{"before":" a ","content":""}})"));
  EXPECT_EQ(o2, " a ");
  EXPECT_EQ(n2, std::nullopt);
  const std::string big(200005, 'z');
  EXPECT_EQ(edit_texts(json{{"rawInput", {{"after", big}}}}).second->size(), 200000u);
}

// An edit reported as diff content, with no edit input: the card shows its texts.
TEST(ToolDescription, EditTextsFromDiffContent) {
  using Texts = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // The first diff in the list supplies both texts, and a null oldText leaves that side absent.
  // Edit input shuts the diff out for both sides: with new_string "typed" the old text stays
  // absent although the diff has one. Content that is not a list gives nothing.
  const std::pair<const char*, Texts> cases[] = {
      {R"({"content":[{"type":"content","content":{"type":"text","text":"t"}},
           {"type":"diff","path":"/p/a.txt","oldText":"one\n","newText":"two\n"},
           {"type":"diff","path":"/p/b.txt","oldText":"x","newText":"y"}]})",
       {"one\n", "two\n"}},
      {R"({"content":[{"type":"diff","path":"/p/new.txt","oldText":null,"newText":"fresh"}]})",
       {std::nullopt, "fresh"}},
      {R"({"rawInput":{"new_string":"typed"},
           "content":[{"type":"diff","path":"/p/a.txt","oldText":"o","newText":"n"}]})",
       {std::nullopt, "typed"}},
      {R"({"content":[{"type":"terminal","terminalId":"t1"}]})", {}},
      {R"({"content":{"type":"diff","newText":"n"}})", {}},
  };
  for (const auto& [call, texts] : cases) EXPECT_EQ(edit_texts(json::parse(call)), texts) << call;
}

TEST(ToolDescription, ContentText) {
  // A diff shows as a header line with its path, without its text. The number, the blank string
  // and the diff without a path are skipped and leave no empty line behind.
  EXPECT_EQ(tool_content_text(json::parse(
                R"({"content":["a",{"type":"diff","path":"x.rs","newText":"no"},
                    {"content":{"text":"b"}},{"text":"c  "},3,"  ",{"type":"diff"}]})")),
            "a\n--- x.rs\nb\nc");
  EXPECT_EQ(tool_content_text(json::parse(R"({"content":[]})")), std::nullopt);
  EXPECT_EQ(tool_content_text(json::parse(R"({"content":["  "]})")), std::nullopt);
  // One chunk of 15000 fits under the limit of 20000 and two do not, so the cut falls inside a
  // chunk and not at a border between items.
  const std::string chunk(15000, 'q');
  json many = {{"content", json::array()}};
  for (int i = 0; i < 4; ++i) many["content"].push_back({{"text", chunk}});
  const auto cut = tool_content_text(many);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 20000u);
}

TEST(ToolDescription, MediaCapability) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    const char* call;
    bool capable;
  };
  // One telling name in any of the three positions is enough to rule a tool out, and case does not
  // matter ("Search", "Run Command ls"). A command in the input rules it out under either spelling
  // of the key, but a blank command counts as none.
  const Case cases[] = {
      {"generate_image", "other", "Make picture", "{}", true},
      {"", "execute", "x", "{}", false},
      {"run_terminal", "", "x", "{}", false},
      {"", "", "Run Command ls", "{}", false},
      {"read_file", "", "x", "{}", false},
      {"", "Search", "x", "{}", false},
      {"x", "subagent_task", "x", "{}", false},
      {"x", "other", "x", R"({"rawInput":{"command":"ls"}})", false},
      {"x", "other", "x", R"({"raw_input":{"command":"ls"}})", false},
      {"x", "other", "x", R"({"rawInput":{"command":" "}})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_media_capable_tool(c.a, c.b, c.c, json::parse(c.call)), c.capable)
        << c.a << "/" << c.b << "/" << c.c;
}

TEST(ToolDescription, MediaCandidatesFromRawOutputAndText) {
  struct Case {
    const char* call;
    std::optional<std::string> raw, text;
  };
  // In the first row the path is no media file, so the search goes on to the thumbnail. Text that
  // is itself JSON is parsed, and both functions find the image in it; a path inside prose is
  // found by the text scan alone.
  const Case cases[] = {
      {R"({"rawOutput":{"path":"/srv/a.txt","thumbnailUrl":"https://x.org/t.png"}})",
       "https://x.org/t.png", std::nullopt},
      {R"({"content":[{"text":"{\"imageUrl\":\"/srv/out/i.jpg\"}"},{"text":"not json"}]})",
       "/srv/out/i.jpg", "/srv/out/i.jpg"},
      {R"({"rawOutput":{"output":"wrote /srv/out/plot.png"}})", std::nullopt, "/srv/out/plot.png"},
      {R"({"content":[{"content":{"text":"see https://x.org/v.mp4"}}]})", std::nullopt,
       "https://x.org/v.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_from_raw_output(json::parse(c.call)), c.raw) << c.call;
    EXPECT_EQ(media_from_output_text(json::parse(c.call)), c.text) << c.call;
  }
  const auto url_call = json::parse(R"({"rawOutput":{"imageUrl":"https://x.org/a.png"}})");
  EXPECT_EQ(completed_tool_media(url_call, "gen", "other", "gen", "completed", std::nullopt),
            "https://x.org/a.png");
  // The same call yields its image above and nothing here: the status must be exactly "completed",
  // so a running call and a capitalised "Completed" are both refused.
  EXPECT_EQ(completed_tool_media(url_call, "gen", "other", "gen", "in_progress", std::nullopt),
            std::nullopt);
  EXPECT_EQ(completed_tool_media(url_call, "gen", "other", "gen", "Completed", std::nullopt),
            std::nullopt);
}

}  // namespace
}  // namespace vorrel::session_manager::events
