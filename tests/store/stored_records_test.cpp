// The store's records read from the files earlier builds wrote and written back as they wrote
// them: same keys in the same order, the same keys left out, the same number and time forms. A
// file that cannot be read is refused with the place that fails.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::store {
namespace {

using core::json::Json;

// The written form of a file that holds a record as the store writes it already.
constexpr const char* kAsInTheFile = "";

// Each row sets one of `written` and `error` and leaves the other null. A null `written` is what
// sends check() down the refusal branch, and `error` must then hold text: it is compared with a
// std::string, which cannot be compared with a null pointer.
struct Case {
  const char* file;     // one element as a file holds it
  const char* written;  // its compact text as written back, or nothing when it is refused
  const char* error;    // the refusal, when it is refused
};

// Reads each case's element and writes it back.
using RoundTrip = std::function<std::expected<std::string, std::string>(const Json&)>;

// Hides the record type behind one signature, so that check() can run projects, session rows and
// messages alike. `read` has to give an expected whose error converts to a string, and `write` has
// to take the record and give the Json to print.
template <class Read, class Write>
RoundTrip round_trip(Read read, Write write) {
  // The closure outlives this call, so `read` and `write` are captured by value; references to the
  // parameters would dangle by the time check() runs the trip.
  return [=](const Json& value) -> std::expected<std::string, std::string> {
    auto record = read(value);
    // The reader's message goes out unchanged, which lets the tables pin its full text, including
    // the key or index it names.
    if (!record) return std::unexpected(record.error());
    return core::json::compact(write(*record));
  };
}

// Runs every row through the trip, each under a trace of its own text. A wrong answer from the
// trip is recorded and the loop goes on to the next row, but text that does not parse ends the
// whole table, because a failed ASSERT returns from this function.
void check(const RoundTrip& trip, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto value = core::json::parse(c.file);
    // Rows expected to be refused must be valid JSON too: this way their errors come from the
    // record readers and not from the parser.
    ASSERT_TRUE(value) << value.error();
    const auto got = trip(*value);
    if (!c.written) {
      // Asking an expected that holds a value for its error is undefined, so an unexpected success
      // is reported with the text it produced instead.
      if (got) {
        ADD_FAILURE() << "read as " << *got;
      } else {
        EXPECT_EQ(got.error(), c.error);
      }
      continue;
    }
    if (!got) {
      ADD_FAILURE() << got.error();
      continue;
    }
    // A `written` without characters stands for `file` itself. Such a row must already be compact
    // and in the writer's key order, as the comparison is of text and not of parsed values.
    EXPECT_EQ(*got, *c.written ? c.written : c.file);
    // What is written reads back as the same record.
    const auto again = trip(*core::json::parse(*got));
    // Comparing the expected with a plain string fails both on other text and on a refusal, with
    // no need to unwrap it first. This catches a default or a time form that changes on a second
    // pass: `09.5Z` is written as `09.500Z` and must then stay so.
    EXPECT_EQ(again, *got);
  }
}

// The first row holds its keys in the written order and comes back unchanged. In the second,
// `pathOk` moves from the front to its place after `lastOpenedAt`, the absent `pinned` and
// `system` are written as false, and both the null `modelId` and the unknown `later` are dropped.
// Absent and null are not the same for a flag: `pinned` may be missing, yet `"pinned":null` is
// refused, and `trusted` may not be missing at all.
TEST(StoredRecords, ProjectsReadOldFilesAndWriteTheirForm) {
  check(round_trip(project_from_json, project_to_json),
        {
            {R"({"id":"p1","name":"Web","path":"/srv/web","trusted":true,)"
             R"("lastOpenedAt":"2024-03-05T06:07:08.123Z","pathOk":true,"pinned":true,)"
             R"("system":false,"modelId":"m","effort":"high","mode":"agent",)"
             R"("permissionPolicy":"ask","sandboxProfile":"workspace","color":"#fff",)"
             R"("sshAlias":"box"})",
             kAsInTheFile, nullptr},
            // A row of a build before pinning: no flags, nulls and keys of its own.
            {R"({"pathOk":false,"id":"p2","name":"n","path":"/p","trusted":false,)"
             R"("lastOpenedAt":"2024-03-05T06:07:08Z","modelId":null,"later":[1]})",
             R"({"id":"p2","name":"n","path":"/p","trusted":false,)"
             R"("lastOpenedAt":"2024-03-05T06:07:08Z","pathOk":false,"pinned":false,)"
             R"("system":false})",
             nullptr},
            {R"({"id":"p","name":"n","path":"/p","lastOpenedAt":"2024-03-05T06:07:08Z",)"
             R"("pathOk":true})",
             nullptr, "project.trusted: missing"},
            {R"({"id":"p","name":"n","path":"/p","trusted":true,"lastOpenedAt":"monday",)"
             R"("pathOk":true})",
             nullptr, "project.lastOpenedAt: expected an RFC 3339 date-time"},
            {R"({"id":"p","name":"n","path":"/p","trusted":true,"pathOk":true,)"
             R"("lastOpenedAt":"2024-03-05T06:07:08Z","pinned":null})",
             nullptr, "project.pinned: expected a boolean"},
            {R"(["p1"])", nullptr, "project: expected an object"},
        });
}

// Absent optional keys take two written forms: `projectId`, `agentSessionId`, `modelId` and
// `worktreeBranch` come out as null, while others such as `effort` are left out.
TEST(StoredRecords, SessionRowsReadOldFilesAndWriteTheirForm) {
  // False is not treated alike either: `isWorktreeSession` false disappears, but `noAskUser` false
  // is kept, and only its null is dropped. An empty `pluginDirs` reads as left out, whereas null
  // there is refused. The numbers are tried at their edges: `maxAgentTurns` takes 4294967295, the
  // largest unsigned 32-bit value, and refuses one more; `forkRewindPromptIndex` keeps 0 as a
  // value of its own and refuses -1.
  check(round_trip(session_meta_from_json, session_meta_to_json),
        {
            {R"({"id":"s1","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:09.5Z","gone":true})",
             R"({"id":"s1","projectId":null,"title":"t","agentSessionId":null,)"
             R"("createdAt":"2024-03-05T06:07:08Z","updatedAt":"2024-03-05T06:07:09.500Z",)"
             R"("modelId":null,"archived":false,"pinned":false,"scheduled":false,)"
             R"("worktreeBranch":null})",
             nullptr},
            {R"({"id":"s2","projectId":"p","title":"t","agentSessionId":"a",)"
             R"("createdAt":"2024-03-05T06:07:08Z","updatedAt":"2024-03-05T06:07:08Z",)"
             R"("modelId":"m","archived":true,"pinned":true,"effort":"low","mode":"plan",)"
             R"("permissionPolicy":"ask","jsonSchema":"{}","scheduled":true,)"
             R"("worktreePath":"/w","worktreeBranch":"b","isWorktreeSession":true,)"
             R"("pluginDirs":["/x","/y"],"extraRules":"r","maxAgentTurns":4294967295,)"
             R"("systemPromptOverride":"s","forkAgentSession":true,"forkRewindPromptIndex":0,)"
             R"("noAskUser":false,"sshAlias":"box","sshPath":"/h"})",
             kAsInTheFile, nullptr},
            // Flags and lists written as false or empty by hand read as left out.
            {R"({"id":"s3","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:08Z","isWorktreeSession":false,"pluginDirs":[],)"
             R"("effort":null,"noAskUser":null})",
             R"({"id":"s3","projectId":null,"title":"t","agentSessionId":null,)"
             R"("createdAt":"2024-03-05T06:07:08Z","updatedAt":"2024-03-05T06:07:08Z",)"
             R"("modelId":null,"archived":false,"pinned":false,"scheduled":false,)"
             R"("worktreeBranch":null})",
             nullptr},
            {R"({"id":"s","title":"t","createdAt":"2024-03-05T06:07:08Z"})", nullptr,
             "session.updatedAt: missing"},
            {R"({"id":"s","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:08Z","pluginDirs":["/x",2]})",
             nullptr, "session.pluginDirs[1]: expected a string"},
            {R"({"id":"s","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:08Z","maxAgentTurns":4294967296})",
             nullptr, "session.maxAgentTurns: number out of range"},
            {R"({"id":"s","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:08Z","forkRewindPromptIndex":-1})",
             nullptr, "session.forkRewindPromptIndex: number out of range"},
            {R"({"id":"s","title":"t","createdAt":"2024-03-05T06:07:08Z",)"
             R"("updatedAt":"2024-03-05T06:07:08Z","pluginDirs":null})",
             nullptr, "session.pluginDirs: expected a list"},
        });
}

// A message is read from an object or from an array of five to eight values, and is written as an
// object in both cases. An absent or null `thought` is written as null, while a null `marker` is
// left out.
TEST(StoredRecords, MessagesReadOldFilesAndWriteTheirForm) {
  // In the positional rows the sixth to eighth values are `isError`, `attachments` and `marker`,
  // so `m4` fills all three and `m3` stops after the time, which gives `isError` false and no
  // attachments. Lengths 4 and 9 lie just outside the range. A wrong value in an array is still
  // named by its key: the 7 in fourth place is reported as `message.thought`. Attachment errors
  // carry a zero-based index, so the second one's bad name is `attachments[1]`.
  check(round_trip(message_from_json, message_to_json),
        {
            {R"({"id":"m1","role":"assistant","content":"hi","thought":"hm",)"
             R"("createdAt":"2024-03-05T06:07:08.001Z","isError":true,)"
             R"("attachments":[{"path":"/a","name":"a","isDir":true},{"path":"/b","name":"b"}],)"
             R"("marker":"interjection"})",
             R"({"id":"m1","role":"assistant","content":"hi","thought":"hm",)"
             R"("createdAt":"2024-03-05T06:07:08.001Z","isError":true,)"
             R"("attachments":[{"path":"/a","name":"a","isDir":true},)"
             R"({"path":"/b","name":"b","isDir":false}],"marker":"interjection"})",
             nullptr},
            // An empty list of attachments is kept apart from none.
            {R"({"id":"m2","role":"user","content":"","createdAt":"2024-03-05T06:07:08Z",)"
             R"("attachments":[],"marker":null,"thought":null})",
             R"({"id":"m2","role":"user","content":"","thought":null,)"
             R"("createdAt":"2024-03-05T06:07:08Z","isError":false,"attachments":[]})",
             nullptr},
            // The positional form: values in key order, the first five required.
            {R"(["m3","user","q",null,"2024-03-05T06:07:08Z"])",
             R"({"id":"m3","role":"user","content":"q","thought":null,)"
             R"("createdAt":"2024-03-05T06:07:08Z","isError":false})",
             nullptr},
            {R"(["m4","user","q","t","2024-03-05T06:07:08Z",true,[{"path":"/p","name":"p"}],"x"])",
             R"({"id":"m4","role":"user","content":"q","thought":"t",)"
             R"("createdAt":"2024-03-05T06:07:08Z","isError":true,)"
             R"("attachments":[{"path":"/p","name":"p","isDir":false}],"marker":"x"})",
             nullptr},
            {R"(["m5","user","q",null])", nullptr,
             "invalid length 4, expected 5 to 8 message values"},
            {R"(["m5","user","q",null,"2024-03-05T06:07:08Z",false,null,null,1])", nullptr,
             "invalid length 9, expected 5 to 8 message values"},
            {R"({"id":"m","role":"user","content":"c","createdAt":"2024-03-05T06:07:08Z",)"
             R"("attachments":[{"path":"/a","name":"a"},{"path":"/b","name":5}]})",
             nullptr, "message.attachments[1].name: expected a string"},
            {R"({"id":"m","role":"user","content":"c","createdAt":"2024-03-05T06:07:08Z",)"
             R"("attachments":[{"name":"a"}]})",
             nullptr, "message.attachments[0].path: missing"},
            {R"(["m","user","c",7,"2024-03-05T06:07:08Z"])", nullptr,
             "message.thought: expected a string"},
            {R"({"id":"m","role":"user","content":"c","createdAt":"2024-03-05T06:07:08Z",)"
             R"("isError":null})",
             nullptr, "message.isError: expected a boolean"},
            {R"({"id":"m","role":"user","content":"c"})", nullptr, "message.createdAt: missing"},
            {R"("m")", nullptr, "message: expected an object"},
        });
}

}  // namespace
}  // namespace vorrel::store
