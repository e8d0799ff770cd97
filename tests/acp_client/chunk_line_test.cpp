// A streamed chunk's line is read without building its tree; what it reads must be what the tree
// parse of the same line says, for every line. Lines of the plain form, then thousands of lines
// changed at random from them (most no longer JSON, some JSON of another shape), are decoded and
// set against a reading of their whole tree, both copied out and read where they lie.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp_client/protocol/message.hpp"
#include "core/json.hpp"

namespace vorrel::acp_client::protocol {
namespace {

using Json = nlohmann::json;

// How often each key occurs at each place in a line, a place named by the keys of the objects
// above it ("params/update/content/text"; keys inside an array are not counted), and how deep the
// line nests; false for a line that is not JSON.
struct KeyPlaces : nlohmann::json_sax<Json> {
  std::map<std::string, int> count;
  std::size_t deepest = 0;

  bool key(string_t& k) override {
    open_.back() = k;
    std::string place;
    for (const auto& level : open_) {
      if (!level) return true;
      place += (place.empty() ? "" : "/") + *level;
    }
    ++count[place];
    return true;
  }
  bool start_object(std::size_t) override { return open(std::string()); }
  bool start_array(std::size_t) override { return open(std::nullopt); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open(std::optional<std::string> level) {
    open_.push_back(std::move(level));
    deepest = std::max(deepest, open_.size());
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  std::vector<std::optional<std::string>> open_;
};

// The chunk the tree holds, by the form's rules: its members at most once each (a repeated one is
// not the form), every one a text or the object named; any other member beside them, whatever it
// holds, except those the tree's reading of an update heeds (an id or an outcome, the other names
// of the session and of the message id, a tool call's id, the context size in `_meta`); nesting
// within the limit; the line names its kind as written ("_chunk" and a quote) and is at most
// 16 KiB.
std::optional<StreamChunk> by_tree(const std::string& line) {
  if (line.size() > 16 * 1024 || line.find("_chunk\"") == std::string::npos) return std::nullopt;
  KeyPlaces places;
  if (!Json::sax_parse(line, &places) || places.deepest > kMaxNesting) return std::nullopt;
  for (const char* once :
       {"jsonrpc", "method", "params", "params/sessionId", "params/update",
        "params/update/sessionUpdate", "params/update/messageId", "params/update/content",
        "params/update/content/type", "params/update/content/text"})
    if (places.count[once] > 1) return std::nullopt;
  for (const char* heeded :
       {"id", "result", "error", "params/session_id", "params/update/message_id",
        "params/update/toolCallId", "params/update/toolCall", "params/_meta/totalTokens",
        "params/_meta/total_tokens"})
    if (places.count[heeded] > 0) return std::nullopt;
  auto parsed = core::json::parse(line);
  if (!parsed) return std::nullopt;
  // Each member of `object` named in `rules` must have a value of the kind given ('s' a text,
  // 'o' an object).
  auto kinds = [](const Json& object, std::initializer_list<std::pair<const char*, char>> rules) {
    if (!object.is_object()) return false;
    for (const auto& [name, kind] : rules)
      if (auto it = object.find(name); it != object.end())
        if (kind == 's' ? !it->is_string() : !it->is_object()) return false;
    return true;
  };
  const Json& top = *parsed;
  if (!kinds(top, {{"jsonrpc", 's'}, {"method", 's'}, {"params", 'o'}})) return std::nullopt;
  if (!top.contains("params") || top.value("method", "") != "session/update") return std::nullopt;
  const Json& params = top["params"];
  if (!kinds(params, {{"sessionId", 's'}, {"update", 'o'}}) || !params.contains("update"))
    return std::nullopt;
  const Json& update = params["update"];
  if (!kinds(update, {{"sessionUpdate", 's'}, {"messageId", 's'}, {"content", 'o'}}) ||
      !update.contains("content"))
    return std::nullopt;
  const Json& content = update["content"];
  if (!kinds(content, {{"type", 's'}, {"text", 's'}}) || !content.contains("text"))
    return std::nullopt;
  const std::string kind = update.value("sessionUpdate", "");
  const std::string text = content["text"];
  if (kind != "agent_message_chunk" && (kind != "agent_thought_chunk" || text.empty()))
    return std::nullopt;
  StreamChunk out;
  if (params.contains("sessionId")) out.session_id = params["sessionId"].get<std::string>();
  if (update.contains("messageId")) out.message_id = update["messageId"].get<std::string>();
  out.text = text;
  out.thought = kind == "agent_thought_chunk";
  return out;
}

std::string describe(const std::optional<StreamChunk>& chunk) {
  if (!chunk) return "not a chunk";
  return "session=" + chunk->session_id.value_or("(none)") +
         " message=" + chunk->message_id.value_or("(none)") +
         " thought=" + (chunk->thought ? "yes" : "no") + " text=" + Json(chunk->text).dump();
}

std::string decoded(const std::string& line) {
  auto in = decode_line(line);
  return describe(in ? in->chunk : std::nullopt);
}

const std::vector<std::string>& plain_lines() {
  static const std::vector<std::string> lines = {
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","messageId":"m-1","content":)"
      R"({"type":"text","text":"Hello, world. "}}}})",
      R"({ "params" : { "update" : { "content" : { "text" : "a\u00e9\n\"b\"\\ \/ \ud83d\ude42",)"
      R"( "type" : "text" } , "sessionUpdate" : "agent_thought_chunk" } , "sessionId" : "s-2" } ,)"
      R"( "method" : "session/update" })",
      R"({"method":"session\/update","params":{"update":{"sessionUpdate":"agent_message_chunk",)"
      R"("content":{"text":"caf\u00E9 \t tab \u0000 nul, raw caf)"
      "\xc3\xa9 \xe2\x9c\x93"
      R"("}},"sess\u0069onId":"s-3"}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"text":""}}}})",
      // The compact form agents write: a message id after the content, none, or before it; escapes.
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-4","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text",)"
      R"("text":"line one\nline \"two\"\t\\ \/ \b\f\r end"},"messageId":"m-4"}}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-7","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"plain"}}}})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s\/5","update":)"
      R"({"sessionUpdate":"agent_thought_chunk","messageId":"m\"6","content":)"
      R"({"type":"text","text":"caf)"
      "\xc3\xa9"
      R"( \\u0041 thought"}}}})",
      // A text longer than the sixteen and eight bytes the scan passes at once, its escapes and
      // non-ASCII bytes at and around those steps.
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-8","update":)"
      R"({"sessionUpdate":"agent_message_chunk","messageId":"m-8","content":{"type":"text",)"
      R"("text":"fifteen bytes..\nthirty-one bytes of text here\"\\and then a run of plain)"
      " words, caf\xc3\xa9 \xe2\x9c\x93 and more"
      R"(\t\\\"\/ ending after a long run of plain words that the scan passes"}}}})",
      // Members the chunk does not use, on every level and before those it does, holding every
      // kind of value: nested objects and arrays, escaped quotes and backslashes, brackets inside
      // texts, numbers, literals, and a key written twice.
      R"({"_meta":{"trace":"a \"quoted\" \\ text","ids":[1,-2.5e3,true,false,null,{"k":["x\"]"]}]},)"
      R"("params":{"_meta":{"source":"agent","nested":{"deep":[[{}],[]]}},"update":{"content":)"
      R"({"_meta":{"}":"{"},"annotations":{"audience":["user"],"priority":0.5},"text":"with meta",)"
      R"("type":"text"},"extra":1,"extra":[2],"sessionUpdate":"agent_message_chunk",)"
      R"("messageId":"m-9"},"sessionId":"s-9"},"method":"session/update","jsonrpc":"2.0"})",
      // The compact form with one member more: the protocol's `_meta` beside the update.
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-10","update":)"
      R"({"sessionUpdate":"agent_message_chunk","messageId":"m-10","content":{"type":"text",)"
      R"("text":"beside meta"}},"_meta":{"requestId":"r-\"1\"","t":[0,{"a":null}]}}})",
      // The compact form's order written with white space between its tokens, as a pretty
      // printer writes it.
      "{ \"jsonrpc\": \"2.0\", \"method\": \"session/update\",\n  \"params\" : {\t\"sessionId\": "
      "\"s-11\", \"update\": { \"sessionUpdate\": \"agent_message_chunk\", \"messageId\": "
      R"("m-11", "content": { "type": "text", "text": "spaced \"out\"\n caf\u00e9" } } } })"
      "\r\n",
  };
  return lines;
}

// The line read where it lies, followed by bytes that would finish it as a chunk (close its
// string and its objects, then start a plain line) for a reader that read past its end.
std::string decoded_in_place(const std::string& line) {
  std::string room = line + "\"}}}}\n" + plain_lines().front();
  room.append(kReadPastLine, '}');
  const auto piece =
      read_stream_chunk(std::string_view(room).substr(0, line.size()), room.size() - line.size());
  return describe(piece ? std::optional(piece->owned()) : std::nullopt);
}

TEST(ChunkLineTest, PlainLinesReadAsTheirTreeSays) {
  for (const auto& line : plain_lines()) {
    SCOPED_TRACE(line);
    const auto want = by_tree(line);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(decoded(line), describe(want));
    EXPECT_EQ(decoded_in_place(line), describe(want));
  }
  // The second line's text, unescaped.
  EXPECT_EQ(decoded(plain_lines()[1]), "session=s-2 message=(none) thought=yes text=" +
                                           Json("a\xc3\xa9\n\"b\"\\ / \xf0\x9f\x99\x82").dump());
}

// Texts the form refuses although they sit between quotes with no escape in them: bytes a JSON
// text may not hold raw, and bytes that are not UTF-8. Neither reading takes them for a chunk.
TEST(ChunkLineTest, RawBytesATextMayNotHoldMakeNoChunk) {
  const std::string head =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")";
  for (std::string raw :
       {std::string("a\x01b"), std::string("line\nbreak"), std::string("tab\there"),
        std::string("nul\0end", 7), std::string("bad \xff byte"), std::string("cut \xc3")}) {
    const std::string line = head + raw + "\"}}}}";
    SCOPED_TRACE(Json(raw).dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_FALSE(by_tree(line).has_value());
    EXPECT_EQ(decoded(line), "not a chunk");
    EXPECT_EQ(decoded_in_place(line), "not a chunk");
  }
}

// Random edits of the plain lines: a byte put in, taken out or replaced, mostly by one that
// matters to JSON, up to three times a line. Whatever the line becomes, the hand reading and the
// tree agree on whether it is a chunk and on what the chunk holds.
TEST(ChunkLineTest, EditedLinesReadAsTheirTreeSays) {
  static constexpr std::string_view kBytes[] = {"\"",
                                                "\\",
                                                "{",
                                                "}",
                                                ",",
                                                ":",
                                                " ",
                                                "u",
                                                "0",
                                                "d",
                                                "8",
                                                "e",
                                                "n",
                                                "/",
                                                "\x01",
                                                "\x7f",
                                                "\xc3",
                                                "\xa9",
                                                "\xff",
                                                "\\u",
                                                "\\ud800",
                                                "\\udc00",
                                                "\\u00e9",
                                                "[",
                                                "]",
                                                "1e999",
                                                "-0.5E+2",
                                                "\"_meta\":{\"totalTokens\":1},",
                                                "\"x\":\"y\",",
                                                "a"};
  std::mt19937 random(20261228);
  int chunks = 0, others = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string line = plain_lines()[random() % plain_lines().size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (line.size() + 1);
      const std::string_view piece = kBytes[random() % std::size(kBytes)];
      switch (random() % 3) {
        case 0:
          line.insert(at, piece);
          break;
        case 1:
          if (at < line.size()) line.erase(at, 1);
          break;
        default:
          if (at < line.size()) line.replace(at, 1, piece);
      }
    }
    const auto want = by_tree(line);
    (want ? chunks : others)++;
    ASSERT_EQ(decoded(line), describe(want)) << "line: " << line;
    if (const auto scanned = scan_stream_chunk(line)) {
      ASSERT_EQ(describe(scanned->owned()), describe(want)) << "line scanned: " << line;
    }
    ASSERT_EQ(decoded_in_place(line), describe(want)) << "line read in place: " << line;
  }
  // Both kinds of line were met often.
  EXPECT_GT(chunks, 200);
  EXPECT_GT(others, 3000);
}

// Line shapes one by one: what the byte-by-byte reader takes it reads as the tree does, it takes
// every shape an agent writes a chunk in, and it leaves to the reader behind it the lines it
// cannot read exactly.
TEST(ChunkLineTest, TheByteReaderReadsEveryShapeAsTheTreeDoes) {
  const std::string session = R"("sessionId":"s-1")",
                    kind = R"("sessionUpdate":"agent_message_chunk")",
                    content = R"("content":{"type":"text","text":"hi"})";
  auto line = [](std::string params, std::string top = "") {
    return R"({"jsonrpc":"2.0",)" + top + R"("method":"session/update","params":{)" + params + "}}";
  };
  auto update = [](std::string members) { return R"("update":{)" + members + "}"; };
  const struct {
    const char* shape;
    std::string line;
    bool taken;  // by the byte reader; otherwise by the reader behind it or by neither
  } cases[] = {
      {"compact", line(session + "," + update(kind + "," + content)), true},
      {"message id first", line(session + "," + update(kind + R"(,"messageId":"m",)" + content)),
       true},
      {"update before session", line(update(content + "," + kind) + "," + session), true},
      {"top level reversed",
       R"({"params":{)" + session + "," + update(kind + "," + content) +
           R"(},"method":"session/update","jsonrpc":"2.0"})",
       true},
      {"content members reversed",
       line(session + "," + update(kind + R"(,"content":{"text":"hi","type":"text"})")), true},
      {"no session", line(update(kind + "," + content)), true},
      {"thought",
       line(session + "," + update(R"("sessionUpdate":"agent_thought_chunk",)" + content)), true},
      {"_meta beside the update",
       line(session + "," + update(kind + "," + content) +
            R"(,"_meta":{"a":{"b":[1,{"c":null}]}})"),
       true},
      {"_meta first, not an object",
       line(R"("_meta":[1,"x"],)" + session + "," + update(kind + "," + content)), true},
      {"_meta on every level",
       R"({"_meta":{"t":"x"},"jsonrpc":"2.0","method":"session/update","params":{)" + session +
           R"(,"update":{"_meta":{},"sessionUpdate":"agent_message_chunk","content":{"_meta":)"
           R"({"k":[true,false]},"type":"text","text":"hi"}}}})",
       true},
      {"unknown members of every kind",
       line(session + "," +
            update(kind + R"(,"n":-1.25e+10,"z":0,"s":"\"}\\","a":[[],[{}]],)" + content) +
            R"(,"x":{"deep":{"deeper":[{"k":"v"}]}})"),
       true},
      {"a key twice among unknown members",
       line(session + R"(,"x":1,"x":2,)" + update(kind + "," + content)), true},
      {"spaces and line breaks",
       "{ \"jsonrpc\" : \"2.0\" ,\t\"method\":\"session/update\",\r\n \"params\" : { " + session +
           " , \"update\" : { " + kind +
           " , \"content\" : { \"type\" : \"text\" , \"text\" : \"hi\" } } } } ",
       true},
      {"escapes in the text",
       line(session + "," +
            update(kind + R"(,"content":{"type":"text","text":"a\"b\\c\/d\b\f\n\r\t"})")),
       true},
      {"unicode escapes in the text",
       line(session + "," +
            update(kind + R"(,"content":{"type":"text","text":"caf\u00e9 \u0000 \ud83d\ude42"})")),
       true},
      {"escaped method",
       R"({"method":"session\/update","params":{)" + update(kind + "," + content) + "}}", true},
      {"escapes in ids",
       line(R"("sessionId":"s\"1",)" + update(kind + R"(,"messageId":"m\u0031",)" + content)),
       true},
      {"raw non-ASCII text",
       line(session + "," +
            update(kind + R"(,"content":{"type":"text","text":"caf)"
                          "\xc3\xa9"
                          R"("})")),
       true},
      {"a key with an escape", line(R"("sess\u0069onId":"s-1",)" + update(kind + "," + content)),
       false},
      {"a lone half of a pair",
       line(update(kind + R"(,"content":{"type":"text","text":"\ud83d"})")), false},
      {"a lone half in _meta", line(update(kind + "," + content) + R"(,"_meta":{"t":"\ude42"})"),
       false},
      {"a number past a double", line(update(kind + "," + content) + R"(,"_meta":{"n":1e999})"),
       false},
      {"an id", line(session + "," + update(kind + "," + content), R"("id":7,)"), false},
      {"a result", line(session + "," + update(kind + "," + content), R"("result":{},)"), false},
      {"the context size in _meta",
       line(update(kind + "," + content) + R"(,"_meta":{"totalTokens":5})"), false},
      {"a tool call's id", line(update(kind + R"(,"toolCallId":"t",)" + content)), false},
      {"the other session name", line(R"("session_id":"s",)" + update(kind + "," + content)),
       false},
      {"a repeated text", line(update(kind + R"(,"content":{"text":"a","text":"b"})")), false},
      {"a repeated update", line(update(kind + "," + content) + "," + update(kind + "," + content)),
       false},
      {"another kind", line(update(R"("sessionUpdate":"tool_call",)" + content)), false},
      {"an empty thought",
       line(update(R"("sessionUpdate":"agent_thought_chunk","content":{"text":""})")), false},
      {"a text of a number", line(update(kind + R"(,"content":{"text":5})")), false},
      {"no text", line(update(kind + R"(,"content":{"type":"text"})")), false},
      {"a bad literal in _meta", line(update(kind + "," + content) + R"(,"_meta":{"t":nul})"),
       false},
      {"a number with a leading zero", line(update(kind + "," + content) + R"(,"x":012)"), false},
      {"a trailing comma", line(update(kind + "," + content + ",")), false},
      {"unclosed", line(update(kind + "," + content)).substr(1), false},
      {"bytes after the object", line(update(kind + "," + content)) + "x", false},
      {"a raw line break in the text", line(update(kind + ",\"content\":{\"text\":\"a\nb\"}")),
       false},
      {"bad UTF-8 in _meta", line(update(kind + "," + content) + ",\"_meta\":\"\xc3\""), false},
      {"nesting past the limit",
       line(update(kind + "," + content) + R"(,"x":)" + std::string(kMaxNesting, '[') +
            std::string(kMaxNesting, ']')),
       false},
      {"nesting at the limit",
       line(update(kind + "," + content) + R"(,"x":)" + std::string(kMaxNesting - 2, '[') +
            std::string(kMaxNesting - 2, ']')),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ": " + c.line);
    const auto want = by_tree(c.line);
    const auto scanned = scan_stream_chunk(c.line);
    EXPECT_EQ(scanned.has_value(), c.taken);
    if (scanned) {
      EXPECT_EQ(describe(scanned->owned()), describe(want));
    }
    if (c.taken) {
      EXPECT_TRUE(want.has_value());
    }
    EXPECT_EQ(decoded(c.line), describe(want));
  }
}

// An agent that slices its text by UTF-16 units sends a character outside the Basic Multilingual
// Plane as two escaped halves in two lines. The parser refuses a lone half; the line is read with
// each lone half as U+FFFD, so the text around it is kept. Whole pairs and escaped backslashes
// stay as they are.
TEST(ChunkLineTest, LoneHalvesOfAPairAreReadAsReplacementCharacters) {
  const std::string head =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")";
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string escaped;
    std::string text;
  } cases[] = {
      {R"(A\ud83d)", "A" + fffd},
      {R"(\ude00B)", fffd + "B"},
      {R"(A\uD83D\uDE00B)",
       "A\xf0\x9f\x98\x80"
       "B"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xf0\x9f\x98\x80"},
      {R"(\\ud83d)", "\\ud83d"},
      {R"(\\\ud83d)", "\\" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    const auto in = decode_line(head + c.escaped + "\"}}}}");
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(in->kind, Kind::Notify);
    const std::string text =
        in->chunk ? in->chunk->text
                  : in->message["params"]["update"]["content"]["text"].get<std::string>();
    EXPECT_EQ(text, c.text);
  }
  // A line that is not JSON for another reason stays refused.
  EXPECT_FALSE(decode_line(head + R"(A\ud83d)" + "\"}}}"));
}

}  // namespace
}  // namespace vorrel::acp_client::protocol
