// The page server's own paths on the mirror, behind its token: the application's media with the
// media scheme's checks, the one-time downloads of the files the host made, and the saves a mirror
// client asks for, which arrive as such downloads instead of a dialog on this machine.
#include <gtest/gtest.h>

#include "commands/table.hpp"

#include <filesystem>
#include <fstream>

#include "core/command_types.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "media/media_protocol.hpp"
#include "mirror_fixture.hpp"
#include "platform/page_downloads.hpp"
#include "platform/schemes.hpp"
#include "settings/path_scope.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mirror {
namespace {

namespace fs = std::filesystem;
using testing::MirrorFixture;
using namespace testing;  // bhttp, json

void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slashes_encoded(const fs::path& p) {
  std::string out;
  for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

class MirrorPagePathsTest : public MirrorFixture {
 protected:
  void SetUp() override {
    base_ = fs::canonical(vorrel::testing::make_temp_dir("vorrel-mirror-paths-"));
    env_.set("VORREL_APP_HOME", (base_ / "root").string());
    env_.set("TMPDIR", (base_ / "tmp").string());
    fs::create_directories(base_ / "tmp");
    put_file(base_ / "root" / "attachments" / "a.png", "PNG-inside");
    put_file(base_ / "outside" / "b.png", "PNG-outside");
    path_scope::reset_for_tests();
    path_scope::refresh_allowed_roots();
    previous_media_ = platform::schemes::handler("media");
    platform::schemes::set_handler("media", [](platform::schemes::SchemeRequest request,
                                               platform::schemes::SchemeResponder responder) {
      media_protocol::respond({std::move(request), std::move(responder)});
    });
    platform::page_downloads::clear();
    MirrorFixture::SetUp();
    start();
  }
  void TearDown() override {
    MirrorFixture::TearDown();
    platform::page_downloads::clear();
    platform::schemes::set_handler("media", previous_media_);
    path_scope::reset_for_tests();
    env_.restore();
    fs::remove_all(base_);
  }
  // A file in a folder of its own, as the exports stage theirs.
  fs::path staged(const std::string& name, const std::string& bytes) {
    put_file(base_ / "staged" / name, bytes);
    return base_ / "staged" / name;
  }

  fs::path base_;
  vorrel::testing::ScopedEnv env_;
  platform::schemes::SchemeHandler previous_media_;
};

TEST_F(MirrorPagePathsTest, MediaAreServedBehindTheTokenWithTheMediaChecks) {
  const auto inside = base_ / "root" / "attachments" / "a.png";
  const std::string media = "__vorrel/media/";
  struct Case {
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"/" + media + slashes_encoded(inside), {}, 401},          // no token
      {"/t/wrong/" + media + slashes_encoded(inside), {}, 401},  // a wrong one
      {base() + media + slashes_encoded(inside), {}, 200},       // the token's
      {base() + media + slashes_encoded(base_ / "outside" / "b.png"),
       {},
       403},  // outside the roots
      {base() + media + slashes_encoded(base_ / "root" / ".." / "outside" / "b.png"), {}, 403},
      {base() + media + slashes_encoded(inside), {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get(c.target, bhttp::verb::get, c.headers).status, c.status) << c.target;
  auto served = get(base() + media + slashes_encoded(inside));
  EXPECT_EQ(served.body, "PNG-inside");
  EXPECT_EQ(served.headers["content-type"], "image/png");
  EXPECT_EQ(served.headers["content-security-policy"], "sandbox");  // runs nothing on this origin
}

// A phone is given the media of the chats it shows and the pictures of the trusted projects (within
// the media scheme's roots);
// never the store's files, the logs, the agent homes' history and transcripts, a project's .env
// or a secret; read-only or not.
TEST_F(MirrorPagePathsTest, MediaAreServedOnlyForTheChatsAndTheProjects) {
  env_.set("HOME", (base_ / "home").string());
  const fs::path root = base_ / "root", home = base_ / "home", project = base_ / "proj";
  const fs::path served[] = {
      project / "shot.png",                                 // a project's picture
      base_ / "tmp" / "upload" / "report.txt",              // attached to a chat
      home / ".vorrel" / "generated_images" / "cat.png",    // a chat's generated image
      root / "agent-home" / "sessions" / "s" / "clip.mp4",  // a tool's media
  };
  const fs::path refused[] = {
      root / "remote" / "channel-secrets.json",               // the chat platforms' secrets
      root / "remote" / "channels.json",                      // a store file
      root / "settings.json",                                 // a store file
      root / "logs" / "vorrel.log",                           // a log
      root / "logs" / "shot.png",                             // a log folder's picture, in no chat
      home / ".vorrel" / "history.jsonl",                     // the CLI's prompt history
      home / ".vorrel" / "sessions" / "s" / "rollout.jsonl",  // its transcripts
      home / ".vorrel" / "sessions" / "s" / "seen.png",       // an agent home's unshown picture
      root / "agent-home" / "config.toml",                    // an agent home's keys
      project / ".env",                                       // a project's secrets
      project / "notes.txt",                                  // a project's file that is no media
      base_ / "outside" / "b.png",                            // outside every root and chat
      base_ / "tmp" / "other.txt",                            // inside a root, in no chat
  };
  for (const auto& p : served) put_file(p, "MEDIA");
  for (const auto& p : refused) put_file(p, "SECRET");
  ASSERT_TRUE(store::testing::trust_project(project));
  // One chat shows the attachment, the generated image and the tool's media, and names the
  // secret file only in its text.
  auto session = store::create_session(std::nullopt, "chat", false);
  ASSERT_TRUE(session) << session.error();
  store::ChatMessageStored message;
  message.id = "m1";
  message.role = "assistant";
  message.content = "see " + (root / "remote" / "channel-secrets.json").string();
  message.attachments = std::vector<store::MessageAttachmentStored>{};
  for (const auto& p : {served[1], served[2], served[3]})
    message.attachments->push_back({p.string(), p.filename().string(), false});
  // A chat cannot make a store file or an agent home's text media by naming it.
  for (const auto& p : {refused[0], refused[5], refused[6], refused[9]})
    message.attachments->push_back({p.string(), p.filename().string(), false});
  ASSERT_TRUE(store::upsert_message(session->id, message));

  const std::string media = "__vorrel/media/";
  for (const bool read_only : {true, false}) {
    host_->set_read_only(read_only);
    for (const auto& p : served) {
      auto got = get(base() + media + slashes_encoded(p));
      EXPECT_EQ(got.status, 200) << p << " read_only=" << read_only;
      EXPECT_EQ(got.body, "MEDIA") << p;
    }
    for (const auto& p : refused) {
      auto got = get(base() + media + slashes_encoded(p));
      EXPECT_EQ(got.status, 403) << p << " read_only=" << read_only;
      EXPECT_EQ(got.body.find("SECRET"), std::string::npos) << p;
    }
  }
}

// A project listed but not trusted gives a phone none of its pictures, even where it lies inside
// a folder the media scheme serves (here the temporary folder); trusted, it gives them.
TEST_F(MirrorPagePathsTest, AListedProjectGivesItsPicturesOnlyOnceTrusted) {
  const fs::path clone = base_ / "tmp" / "clone";
  put_file(clone / "shot.png", "MEDIA");
  const auto list = [&](bool trusted) {
    store::Project p;
    p.id = "p-clone";
    p.name = "clone";
    p.path = clone.string();
    p.trusted = trusted;
    ASSERT_TRUE(store::save_projects({p}));
    path_scope::refresh_allowed_roots();
  };
  const std::string url = base() + "__vorrel/media/" + slashes_encoded(clone / "shot.png");
  list(false);
  auto got = get(url);
  EXPECT_EQ(got.status, 403);
  EXPECT_EQ(got.body.find("MEDIA"), std::string::npos);
  list(true);
  got = get(url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "MEDIA");
}

TEST_F(MirrorPagePathsTest, ADownloadIsServedOnceBehindTheToken) {
  auto offered = platform::page_downloads::offer(staged("bundle.zip", "PK-bytes"), "bundle.zip",
                                                 "application/zip");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(get(offered->url).status, 401);  // the page server's path, without the token
  EXPECT_EQ(get("/t/wrong" + offered->url).status, 401);
  const std::string under_token = "/t/" + token_ + offered->url;
  auto first = get(under_token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "PK-bytes");
  EXPECT_EQ(first.headers["Content-Disposition"], "attachment; filename=\"bundle.zip\"");
  EXPECT_EQ(get(under_token).status, 404);  // once
}

TEST_F(MirrorPagePathsTest, TheSavesAndTheLedgerOfAClientReachTheirCommands) {
  const json download = {{"ok", true}, {"download", {{"url", "/__vorrel/download/x"}}}};
  for (const char* command : {"export_session_bundle", "session_trace_export",
                              "export_support_bundle", "audit_ledger_export", "audit_ledger_list"})
    can(command, download);
  WsClient ws(port_, base() + "ws");
  struct Case {
    std::string method;
    json params;
    std::string command;
    json args;
  };
  const std::vector<Case> cases = {
      {"session.exportBundle",
       {{"sessionId", "s1"}},
       "export_session_bundle",
       {{"sessionId", "s1"}}},
      {"session.exportTrace",
       {{"sessionId", "s1"}},
       "session_trace_export",
       {{"sessionId", "s1"}, {"localOnly", true}}},
      {"doctor.exportBundle",
       {{"stallTimelineJson", "[]"}},
       "export_support_bundle",
       {{"doctorJson", nullptr}, {"stallTimelineJson", "[]"}}},
      {"audit.exportLedger",
       {{"filter", {{"event", "tool_start"}}}},
       "audit_ledger_export",
       {{"filter", {{"event", "tool_start"}}}}},
      {"audit.list", {{"limit", 500}}, "audit_ledger_list", {{"limit", 500}}},
  };
  for (const auto& c : cases) {
    auto res = ws.call(c.method, c.params);
    EXPECT_EQ(res["result"], download) << c.method << " " << res.dump();
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().command, c.command) << c.method;
    EXPECT_EQ(calls().back().args, c.args) << c.method;
  }
  auto missing = ws.call("session.exportBundle", json::object());
  EXPECT_EQ(missing["code"], "BAD_PARAMS") << missing.dump();
}

// The trace without its local form is an upload: a read-only client gets the local form only.
TEST_F(MirrorPagePathsTest, AReadOnlyClientExportsTheLocalTraceOnly) {
  can("session_trace_export", {{"ok", true}});
  WsClient ws(port_, base() + "ws");
  const json upload = {{"sessionId", "s1"}, {"localOnly", false}};
  ASSERT_TRUE(host_->read_only());
  ws.call("session.exportTrace", upload);
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().back().args, json({{"sessionId", "s1"}, {"localOnly", true}}));
  host_->set_read_only(false);
  ws.call("session.exportTrace", upload);
  EXPECT_EQ(calls().back().args, upload);
}

TEST_F(MirrorPagePathsTest, AnExportForAMirrorClientArrivesAsItsDownload) {
  put_file(
      base_ / "root" / "audit" / "tool_ledger.jsonl",
      R"({"ts":"2026-03-01T00:00:00Z","sessionId":"s","toolName":"Bash","event":"tool_start","summary":"ran"})"
      "\n");
  // No shell here: a caller of this machine's window is told that there is no dialog.
  auto local = commands::detail::answer_json(
      diagnostics_commands::audit_ledger_export_command(app_, commands::Caller{}, {}));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "dialog unavailable");
  auto out = commands::detail::answer_json(diagnostics_commands::audit_ledger_export_command(
      app_, commands::Caller{.via = commands::Caller::Via::Mirror}, {}));
  ASSERT_TRUE(out) << out.error();
  const auto url = (*out)["download"]["url"].get<std::string>();
  ASSERT_TRUE(url.starts_with(platform::page_downloads::kPrefix)) << url;
  EXPECT_TRUE((*out)["path"].is_null());
  auto fetched = get("/t/" + token_ + url);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_NE(fetched.body.find("\"summary\":\"ran\""), std::string::npos) << fetched.body;
}

}  // namespace
}  // namespace vorrel::mirror
