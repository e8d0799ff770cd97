// Media of a session's messages: the agent CLI's folder of the conversation, relative references
// resolved inside the two roots (and granted), and the file commands' checks and chunk limits.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "session_api/session_media.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands::session_media_tests {
namespace {

namespace fs = std::filesystem;

// One project lies outside the data root and has three kinds of session: s1 has an agent session,
// s2 has none, and s3 names a project that was not saved. The session id thus decides which of the
// two roots a test has.
class SessionMediaTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The temporary folder is an allowed root: move it away so that the project folder of these
    // tests lies outside every root until a file is granted.
    if (const char* old = ::getenv("TMPDIR")) saved_tmp = old;
    fs::create_directories(root() / "tmp");
    vorrel::testing::set_env("TMPDIR", (root() / "tmp").c_str());
    // Comes after the change of TMPDIR, so that nothing path_scope keeps from an earlier test or
    // the old folder counts here.
    path_scope::reset_for_tests();
    auto s = store::AppSettings::defaults();
    s.session_data_mode = "isolated";
    ASSERT_TRUE(store::save_settings(s));
    project = root().parent_path() / "proj";
    fs::create_directories(project / "sub");
    cli = root() / "agent-home" / "sessions" / cli_sessions::percent_encode_cwd(project.string()) /
          "agent-1";
    fs::create_directories(cli);
    ASSERT_TRUE(store::save_projects({project_row("p", project.string(), false)}));
    auto linked = session_row("s1", "p");
    linked.agent_session_id = "agent-1";
    write_sessions({linked, session_row("s2", "p"), session_row("s3", "gone")});
  }
  void TearDown() override {
    // An unset variable differs from an empty one, so a TMPDIR that was not set before is removed
    // again.
    if (saved_tmp)
      vorrel::testing::set_env("TMPDIR", saved_tmp->c_str());
    else
      vorrel::testing::unset_env("TMPDIR");
    // Drops the grants made by the test, which could otherwise let a later test in this process
    // read files it expects to be refused.
    path_scope::reset_for_tests();
    CommandTest::TearDown();
  }
  // Keeps only the paths, in reply order, so the tables check order and repeats too. The call also
  // grants the files it finds.
  std::vector<std::string> resolved(const std::string& id, const std::vector<std::string>& refs) {
    std::vector<std::string> out;
    for (const auto& e : ok("session_resolve_relative_media", {{"id", id}, {"relatives", refs}}))
      out.push_back(e["path"]);
    return out;
  }
  std::optional<std::string> saved_tmp;
  fs::path project, cli;
};

TEST_F(SessionMediaTest, TheMediaRootIsTheConversationFolderOnly) {
  EXPECT_EQ(ok("session_media_root", {{"id", "s1"}}), cli.string());
  EXPECT_EQ(ok("session_media_root", {{"id", "s2"}}), nullptr);  // no agent session
  EXPECT_EQ(ok("session_media_root", {{"id", "unknown"}}), nullptr);
  // An agent session id that is not a plain name never becomes part of a path.
  auto climbing = session_row("s4", "p");
  // From the encoded folder this goes up one step and back down, so the path would end at cli,
  // which exists. The null reply therefore comes from the form of the id, not from a missing
  // folder.
  climbing.agent_session_id = "../" + cli.parent_path().filename().string() + "/agent-1";
  write_sessions({climbing});
  EXPECT_EQ(ok("session_media_root", {{"id", "s4"}}), nullptr);
}

TEST_F(SessionMediaTest, ReferencesResolveInsideTheConversationFolderFirstThenTheProject) {
  write_file(cli / "both.png", "c");
  write_file(project / "both.png", "p");
  write_file(project / "only.png", "p");
  write_file(project / "sub" / "deep.png", "p");
  // A real file just outside the project, so that ../outside.png and the link below would find
  // something if they were followed.
  write_file(root().parent_path() / "outside.png", "o");
  fs::create_symlink(project / "only.png", project / "inner-link.png");
  fs::create_symlink(root().parent_path() / "outside.png", project / "escape.png");
  // Each want is the whole list. The three spellings of both.png come down to one path and give
  // one entry. A reference with .. is refused even where it stays inside, as sub/../only.png does,
  // and so is an absolute path. Folders, empty references and missing files are left out without
  // an error.
  struct Case {
    std::string id;
    std::vector<std::string> refs;
    std::vector<std::string> want;
  } cases[] = {
      {"s1", {"both.png", "./both.png", " ././both.png  "}, {(cli / "both.png").string()}},
      {"s1", {"only.png"}, {(project / "only.png").string()}},
      {"s1", {"sub/./deep.png", "sub//deep.png"}, {(project / "sub/deep.png").string()}},
      {"s1", {"../outside.png", "sub/../only.png", (project / "only.png").string()}, {}},
      {"s1", {"sub", "", "missing.png"}, {}},
      {"s2", {"inner-link.png", "escape.png"}, {(project / "inner-link.png").string()}},
      {"s3", {"only.png"}, {}},
      {"unknown", {"only.png"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + Json(c.refs).dump());
    EXPECT_EQ(resolved(c.id, c.refs), c.want);
  }
  const Json entry =
      ok("session_resolve_relative_media", {{"id", "s2"}, {"relatives", {"only.png"}}});
  EXPECT_EQ(entry, Json::parse(R"([{"path":")" + (project / "only.png").string() +
                               R"(","name":"only.png","isDir":false}])"));
}

// A project that is the data root, or links and hard links in a project, never make a key or a
// store file a media file: nothing is resolved, granted or read.
TEST_F(SessionMediaTest, SecretBearingFilesAreNeverResolvedAsMedia) {
  // These files really exist, so an empty result below cannot come from a missing file.
  write_file(root() / "secrets.json", "{\"relayApiKey\":\"k\"}");
  write_file(root() / "agent-home" / "config.toml", "api_key = \"sk\"\n");
  write_file(root() / "agent-home-official" / "auth.json", "{\"token\":\"t\"}");
  write_file(root() / "accounts" / "a1" / "auth.json", "{\"token\":\"t\"}");
  write_file(root() / "sessions" / "s1" / "messages.json", "[]");
  // An ordinary file beside the secrets must still resolve: the refusal goes by file, not by the
  // whole data root.
  write_file(root() / "notes.png", "n");
  fs::create_symlink(root() / "agent-home" / "config.toml", project / "linked.png");
  // A hard link has no target to follow: it is a regular file whose path is truly inside the
  // project, so a check of the resolved path alone would let it through.
  fs::create_hard_link(root() / "agent-home-official" / "auth.json", project / "hard.png");
  fs::create_hard_link(root() / "secrets.json", cli / "kept.png");
  ASSERT_TRUE(store::save_projects(
      {project_row("p", project.string(), false), project_row("d", root().string(), false)}));
  auto in_root = session_row("s5", "d");
  auto linked = session_row("s1", "p");
  linked.agent_session_id = "agent-1";
  write_sessions({linked, session_row("s2", "p"), in_root});
  struct Case {
    std::string id;
    std::vector<std::string> refs;
    std::vector<std::string> want;
  } cases[] = {
      {"s5",
       {"secrets.json", "settings.json", "projects.json", "agent-home/config.toml",
        "agent-home-official/auth.json", "accounts/a1/auth.json", "sessions/s1/messages.json"},
       {}},
      {"s5", {"notes.png"}, {(root() / "notes.png").string()}},
      {"s2", {"linked.png", "hard.png"}, {}},
      {"s1", {"kept.png"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + Json(c.refs).dump());
    EXPECT_EQ(resolved(c.id, c.refs), c.want);
  }
  // Even an explicit grant does not open these files, and both file commands hold to that.
  for (const auto& path : {project / "hard.png", cli / "kept.png"}) {
    path_scope::grant_user_path(path.string());
    EXPECT_EQ(call("media_file_info", {{"path", path.string()}}).error(), "path_not_allowed");
    EXPECT_EQ(call("media_read_file_chunk", {{"path", path.string()}, {"offset", 0}, {"length", 8}})
                  .error(),
              "path_not_allowed");
  }
}

TEST_F(SessionMediaTest, AResolvedFileBecomesReadableAndOthersStayRefused) {
  write_file(project / "clip.mp4", "0123456789");
  const std::string file = (project / "clip.mp4").string();
  EXPECT_EQ(call("media_file_info", {{"path", file}}).error(), "path_not_allowed");
  // The result is not used; the call is made for its grant, which turns the answer for this path
  // from refused to readable.
  resolved("s2", {"clip.mp4"});
  EXPECT_EQ(ok("media_file_info", {{"path", "  " + file + " "}}),
            Json::parse(R"({"bytes":10,"mime":"video/mp4","name":"clip.mp4"})"));
  // A neighbour in the same folder stays refused, so a grant covers the one file and not its
  // folder.
  write_file(project / "other.png", "x");
  EXPECT_EQ(call("media_file_info", {{"path", (project / "other.png").string()}}).error(),
            "path_not_allowed");
}

TEST_F(SessionMediaTest, ChunkReadsStopAtTheirLimits) {
  const fs::path media = root() / "media";
  write_file(media / "ten.bin", "0123456789");
  write_file(media / "empty.bin", "");
  fs::create_directories(media / "folder");
  const std::string ten = (media / "ten.bin").string();
  // Reading past the end is cut short: offset 8 with length 100 in ten bytes gives 89. An offset
  // equal to the size is an error, so an empty file has no valid offset, not even 0. Length must
  // be 1 to 8388608 (8 MiB) and is checked before the path, as the nonexistent path shows. A
  // missing file in an allowed folder is reported as not found.
  struct Case {
    std::string path;
    Json offset, length;
    std::string want;  // the bytes, or the error text
    bool error;
  } cases[] = {
      {ten, 8, 100, "89", false},
      {ten, 0, 10, "0123456789", false},
      {ten, 3, 2, "34", false},
      {ten, 10, 1, "read_failed: invalid chunk offset", true},
      {(media / "empty.bin").string(), 0, 1, "read_failed: invalid chunk offset", true},
      {"/nonexistent/x", 0, 0, "read_failed: invalid chunk length", true},
      {"/nonexistent/x", 0, 8388609, "read_failed: invalid chunk length", true},
      {ten, 0, 8388608, "0123456789", false},
      {"   ", 0, 1, "read_failed: missing path", true},
      {(media / "folder").string(), 0, 1,
       "read_failed: not a regular file: " + (media / "folder").string(), true},
      {(media / "missing").string(), 0, 1, "read_failed: file not found", true},
      {"/etc/hostname", 0, 1, "path_not_allowed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.offset.dump() + " " + c.length.dump());
    auto got = call("media_read_file_chunk",
                    {{"path", c.path}, {"offset", c.offset}, {"length", c.length}});
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A negative number, a fraction and 4294967296, one more than 32 unsigned bits can hold, are
  // refused with an error that names the argument.
  for (const Json& bad : {Json(-1), Json(1.5), Json(4294967296u)}) {
    auto got = call("media_read_file_chunk", {{"path", ten}, {"offset", 0}, {"length", bad}});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("length"), std::string::npos) << got.error();
  }
}

TEST_F(SessionMediaTest, FilesAboveTwoHundredMebibytesAreRefused) {
  const fs::path media = root() / "media";
  fs::create_directories(media);
  // 209715200 is 200 * 1024 * 1024, the largest size accepted; one byte more is refused.
  for (const auto& [name, size] :
       {std::pair{"limit.bin", 209715200}, std::pair{"over.bin", 209715201}}) {
    const fs::path p = media / name;
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(p).close();
    fs::resize_file(p, size);  // sparse: nothing is really written
  }
  EXPECT_EQ(ok("media_file_info", {{"path", (media / "limit.bin").string()}})["bytes"], 209715200);
  EXPECT_EQ(call("media_file_info", {{"path", (media / "over.bin").string()}}).error(),
            "read_failed: file too large");
  // The limit is on the whole file, so a read of a single byte is refused too.
  EXPECT_EQ(call("media_read_file_chunk",
                 {{"path", (media / "over.bin").string()}, {"offset", 0}, {"length", 1}})
                .error(),
            "read_failed: file too large");
  // Offset 209715199 is the last byte, so a length of 9 reaches past the end and must still
  // succeed.
  EXPECT_TRUE(
      call("media_read_file_chunk",
           {{"path", (media / "limit.bin").string()}, {"offset", 209715199}, {"length", 9}}));
}

// Works on the text of the path; no file is needed. Only what follows the last dot of the file
// name counts: x.tar.gz is looked up as gz, which has no type here, and the dot in /a.png/b
// belongs to a folder.
TEST(MediaMime, ExtensionsAreMatchedWithoutAsciiCase) {
  using session_media::media_mime_for_path;
  struct Case {
    std::string path, mime;
  } cases[] = {
      {"/a/b.JPG", "image/jpeg"},
      {"/a/b.jpeg", "image/jpeg"},
      {"x.M4V", "video/mp4"},
      {"x.oga", "audio/ogg"},
      {"x.svg", "image/svg+xml"},
      {"x.pdf", "application/pdf"},
      {"/a/noext", "application/octet-stream"},
      {"/a/b.", "application/octet-stream"},
      {"/a.png/b", "application/octet-stream"},
      {"x.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_mime_for_path(c.path), c.mime) << c.path;
}

TEST_F(SessionMediaTest, TheEndpointIsAnsweredOnceTheMediaServerRegisteredIt) {
  EXPECT_EQ(call("media_server_endpoint").error(), "media server not running");
  // The endpoint is looked up in the shared states at the time of the call, so registering it
  // later changes the answer.
  states.manage(std::make_shared<session_media::MediaServerEndpoint>(
      session_media::MediaServerEndpoint{"http://127.0.0.1:4000", "tok"}));
  EXPECT_EQ(ok("media_server_endpoint"),
            Json::parse(R"({"baseUrl":"http://127.0.0.1:4000","token":"tok"})"));
}

}  // namespace
}  // namespace vorrel::commands::session_media_tests
