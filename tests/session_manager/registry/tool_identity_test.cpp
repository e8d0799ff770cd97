// Labelling of repeated tool-call reports and what a tool acts on.
#include <gtest/gtest.h>

#include "session_manager/registry/tool_identity.hpp"

namespace vorrel::session_manager::types {
namespace {

using nlohmann::json;

// A later report's own title and kind win unless they are blank or just the word "tool" in
// whatever case; then the remembered ones are used. The tool name comes from the record alone,
// since resolve is given none.
TEST(ToolIdentity, LaterReportsBorrowTheBestKnownTitleKindAndName) {
  ToolIdentityMap map;
  map.remember("s1", "c1", " Read file ", "read", json{{"toolName", "read_file"}});
  // The name may also sit under _meta, and it is trimmed like the title above: " grep " is kept as
  // "grep".
  map.remember("s1", "c2", "", "", json{{"_meta", {{"zentari/tool", {{"name", " grep "}}}}}});
  struct Case {
    const char* call;
    const char* title;
    const char* kind;
    ToolIdentity expected;
  };
  const Case cases[] = {
      {"c1", "", "", {"read_file", "Read file", "read", std::nullopt}},
      {"c1", "TOOL", "Tool", {"read_file", "Read file", "read", std::nullopt}},
      {"c1", "Own title", "edit", {"read_file", "Own title", "edit", std::nullopt}},
      // Only a tool name recorded: it stands in for both.
      {"c2", "tool", "", {"grep", "grep", "grep", std::nullopt}},
      // Unknown call: the report's own values, untouched.
      {"c9", " x ", "tool", {"", " x ", "tool", std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map.resolve("s1", c.call, c.title, c.kind), c.expected) << c.call << c.title;
  // "c1" was recorded under "s1", so a lookup with an empty session id must not find it.
  EXPECT_EQ(map.resolve("", "c1", "", "").tool_name, "");
}

// A second report for the same call is not merged into the first: whatever it leaves out is lost,
// here the name, the kind and the input preview.
TEST(ToolIdentity, AReportReplacesTheRecordWholeAndTheTableIsCapped) {
  ToolIdentityMap map;
  map.remember("s", "c", "Title", "kind", json{{"toolName", "first"}, {"rawInput", "ls -la"}});
  EXPECT_EQ(map.resolve("s", "c", "", "").input_preview, "ls -la");
  map.remember("s", "c", "Only title", "", json::object());
  EXPECT_EQ(map.resolve("s", "c", "", ""), (ToolIdentity{"", "Only title", "", std::nullopt}));

  // "c" is the first record and this loop adds id1 to id1999, which makes 2000. The table is then
  // full: the new id "overflow" is dropped, while the known id5 can still be replaced.
  for (int i = 1; i < 2000; ++i) map.remember("s", "id" + std::to_string(i), "t", "", json{});
  map.remember("s", "overflow", "t", "", json{});
  EXPECT_EQ(map.resolve("s", "overflow", "", "").title, "");
  map.remember("s", "id5", "replaced", "", json{});
  EXPECT_EQ(map.resolve("s", "id5", "", "").title, "replaced");
  // A toolName that is present but blank does not fall back to "tool_name".
  map.remember("s", "id6", "", "", json{{"toolName", ""}, {"tool_name", "other"}});
  // With its toolName blank the report offers no title, kind or name, so the earlier record stays.
  // Had "other" been taken, it would have replaced the record and stood in for the title.
  EXPECT_EQ(map.resolve("s", "id6", "", "").title, "t");
}

// Expected values are the detail first, then the location. A location from the report's fields
// goes before one found by scanning its text.
TEST(ToolIdentity, TargetLocationAndDetailFollowTheirPrecedence) {
  const EditorService editor{.name = "webeditor", .domain = "webeditor.app"};
  struct Case {
    const char* report;
    ToolCallTarget expected;
  };
  const std::string long_cmd(300, 'x');
  // The cap counts characters, not bytes: 239 letters and the two-byte character make 240, so the
  // result is 241 bytes long and the character is not cut in half.
  const std::string multibyte = std::string(239, 'a') + "\xC3\xA9" + "tail";
  // An empty path still counts as a location, whereas a command that is no string gives no detail
  // and sends the search on to the query, passing over "cmd". In free text an editor address
  // counts but another page of the same domain does not, and the full stop after it is cut off.
  const Case cases[] = {
      {R"({"locations":[{"path":"/a.rs"}],"rawInput":{"path":"/b.rs","command":"ls"}})",
       {"ls", "/a.rs"}},
      // A null first hit ends the pointer list; the text scan may still find an editor URL.
      {R"({"locations":[{"path":null}],"rawInput":{"path":"/b.rs"},
          "rawOutput":"see editorUrl: https://webeditor.app/e/1."})",
       {std::nullopt, "https://webeditor.app/e/1"}},
      {R"({"rawInput":{"path":""}})", {std::nullopt, ""}},
      {R"({"rawInput":{"command":["ls"],"cmd":"skipped","query":"needle"}})",
       {"needle", std::nullopt}},
      {R"({"rawOutput":{"structuredContent":{"editorUrl":"x"}}})", {R"({"editorUrl":"x"})", "x"}},
      {R"({"content":"visit https://webeditor.app/editor?id=2 now"})",
       {std::nullopt, "https://webeditor.app/editor?id=2"}},
      {R"({"content":"visit https://webeditor.app/about now"})", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_call_target(json::parse(c.report), editor), c.expected) << c.report;
  EXPECT_EQ(tool_call_target(json{{"rawInput", {{"command", long_cmd}}}}).detail,
            std::string(240, 'x'));
  EXPECT_EQ(tool_call_target(json{{"rawInput", {{"cmd", multibyte}}}}).detail,
            std::string(239, 'a') + "\xC3\xA9");
}

TEST(ToolIdentity, FindsUrlsByWord) {
  struct Case {
    const char* text;
    const char* word;
    std::optional<std::string> expected;
  };
  // The word is matched without regard to case, but the URL comes back as written. Closing
  // punctuation is cut off, and a URL without the word is passed over for the next one.
  const Case cases[] = {
      {"open https://Ex.com/A. next", "ex.com", "https://Ex.com/A"},
      {"(see http://ex.com/x)", "ex", "http://ex.com/x"},
      {"a http://a", "a", std::nullopt},  // fewer than 9 bytes from its start
      {"https://a", "a", "https://a"},
      {"https://one.org https://two.org;:", "two", "https://two.org"},
      {"no url here at all", "x", std::nullopt},
      {"short", "s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_url_with_word(c.text, c.word), c.expected) << c.text;
}

// Text is trimmed before it is judged, so a query of spaces counts as none, as does one that is no
// string.
TEST(ToolIdentity, RawInputQueryAndInputPreview) {
  EXPECT_EQ(tool_raw_input_query(json{{"rawInput", {{"query", "  pdf "}}}}), "pdf");
  EXPECT_EQ(tool_raw_input_query(json{{"rawInput", {{"query", "  "}}}}), std::nullopt);
  EXPECT_EQ(tool_raw_input_query(json{{"rawInput", {{"query", 3}}}}), std::nullopt);
  EXPECT_EQ(tool_input_preview(json{{"raw_input", " null "}}), std::nullopt);
  // The text "null" counts as no value: the path is passed over and the trimmed command is shown
  // instead.
  EXPECT_EQ(tool_input_preview(json{{"rawInput", {{"path", "null"}, {"command", " make "}}}}),
            "make");
}

}  // namespace
}  // namespace vorrel::session_manager::types
