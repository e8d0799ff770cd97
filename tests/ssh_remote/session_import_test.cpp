// A host's agent session opened as an App session, against a real sshd on loopback: the chat
// made once and found again, only new turns added later, the refusals, the updates-only
// transcript, and the shell road of a host without python3.
#include <fstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "projects/project_list.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/masters.hpp"
#include "sshd_fixture.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "store/session_records.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::ssh_remote {
namespace {

namespace fs = std::filesystem;
using fs_sessions::OpenSessionRequest;
using nlohmann::json;

class SshOpenSessionPeerTest : public testing::SshdSuite {
 protected:
  // Passing the real project function lets an open create project rows as well as chats. The
  // result is compared as JSON, so a field that was not set can be told from one that is empty.
  static json open(const OpenSessionRequest& request) {
    return core::records::to_json<json>(
        fs_sessions::open_session(request, &projects::upsert_ssh_project));
  }
  static std::string project_dir() { return (sshd->remote() / "proj").string(); }
  // The fixture's sessions of the project live in the folder named by its encoded path.
  static fs::path project_sessions() {
    // The encoded folder name is not rebuilt here; the folder is recognised by the "sess-new"
    // session inside it, and an empty path comes back if there is none.
    for (const auto& entry : fs::directory_iterator(sshd->remote() / ".vorrel" / "sessions"))
      if (fs::exists(entry.path() / "sess-new")) return entry.path();
    return {};
  }
  // Just role and text are kept, so comparisons do not depend on generated ids or times.
  static std::vector<std::pair<std::string, std::string>> journal(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : store::load_messages(id)) out.emplace_back(m.role, m.content);
    return out;
  }
  static std::optional<store::SessionMeta> row(const std::string& id) {
    for (auto& r : store::load_sessions_index())
      if (r.id == id) return r;
    return std::nullopt;
  }
  // A session folder of its own on the host, gone again at the end of the test.
  struct RemoteSession {
    fs::path dir;
    RemoteSession(const std::string& id, const std::string& history, const std::string& updates)
        : dir(sshd->remote() / ".vorrel" / "sessions" / "%2Felsewhere" / id) {
      // Both files are created even when their text is empty, so a test can have a history file
      // that exists but holds nothing.
      fs::create_directories(dir);
      std::ofstream(dir / "chat_history.jsonl") << history;
      std::ofstream(dir / "updates.jsonl") << updates;
    }
    // This removes the shared parent folder, not just the one session, so two of these must not be
    // alive at the same time.
    ~RemoteSession() { fs::remove_all(dir.parent_path()); }
  };
};

TEST_F(SshOpenSessionPeerTest, OpensOnceThenAddsOnlyNewTurns) {
  // The blanks around the project path must be trimmed, or the project row compared below would
  // not match.
  const auto first = open({"vfix", "sess-new", " " + project_dir() + " ", "What is in proj?"});
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string id = first["appSessionId"];
  EXPECT_EQ(first["title"], "What is in proj?");
  EXPECT_EQ(first["messageCount"], 2);
  const std::vector<std::pair<std::string, std::string>> fetched = {
      {"user", "What is in proj?"}, {"assistant", "A README and a src folder."}};
  EXPECT_EQ(journal(id), fetched);
  const auto meta = row(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->agent_session_id, "sess-new") << "the chat continues the host's session";
  ASSERT_TRUE(first.contains("projectId"));
  EXPECT_EQ(meta->project_id, first["projectId"].get<std::string>());
  const auto ssh_rows = [] {
    std::vector<store::Project> out;
    for (const auto& p : store::load_projects())
      if (p.ssh_alias == "vfix" && p.path == project_dir()) out.push_back(p);
    return out;
  };
  ASSERT_EQ(ssh_rows().size(), 1u);
  EXPECT_EQ(ssh_rows()[0].id, first["projectId"]);
  EXPECT_TRUE(ssh_rows()[0].trusted);
  // The import map joins alias and session id with a colon; this entry is how a later open finds
  // the same chat.
  EXPECT_EQ(fs_sessions::load_imported_map().at("vfix:sess-new"), id);

  // Again: the same chat, nothing doubled, still one project row.
  const auto again = open({"vfix", "sess-new", project_dir(), std::nullopt});
  EXPECT_EQ(again["appSessionId"], id);
  EXPECT_EQ(again["messageCount"], 2);
  EXPECT_EQ(ssh_rows().size(), 1u);

  // A turn made on the host since: only it is added.
  const auto history = project_sessions() / "sess-new" / "chat_history.jsonl";
  // Reading up to a NUL byte, which the history does not contain, takes in the whole file with one
  // getline.
  std::string original;
  std::getline(std::ifstream(history), original, '\0');
  std::ofstream(history, std::ios::app) << R"({"type":"user","content":"And tests?"})"
                                        << "\n"
                                        << R"({"type":"assistant","content":"None yet."})"
                                        << "\n";
  const auto grown = open({"vfix", "sess-new", project_dir(), std::nullopt});
  // The host's file is put back before anything is checked, because the sshd folder is shared by
  // the suite and a failed check must not leave the longer history behind.
  std::ofstream(history, std::ios::trunc) << original;
  // Two turns were there and two were added. A count of 6 would mean that the old ones had been
  // imported again.
  EXPECT_EQ(grown["messageCount"], 4) << grown.dump();
  auto longer = fetched;
  longer.insert(longer.end(), {{"user", "And tests?"}, {"assistant", "None yet."}});
  EXPECT_EQ(journal(id), longer);

  // Once the App chat is deleted here, the next open makes a new one.
  ASSERT_TRUE(store::delete_session(id).has_value());
  const auto fresh = open({"vfix", "sess-new", project_dir(), std::nullopt});
  ASSERT_EQ(fresh["ok"], true);
  EXPECT_NE(fresh["appSessionId"], id);
  EXPECT_EQ(fs_sessions::load_imported_map().at("vfix:sess-new"), fresh["appSessionId"]);
}

TEST_F(SshOpenSessionPeerTest, RefusalsAndFailuresMakeNoChat) {
  const auto sessions_before = store::load_sessions_index().size();
  // The session has content, but just a tool call. It must end like the empty one, since tool
  // output is not a chat message.
  const RemoteSession tools_only(
      "sess-tools", "",
      R"({"params":{"update":{"sessionUpdate":"tool_call","content":{"text":"ls"}}}})"
      "\n");
  // The last flag says whether the request may reach the host. Malformed aliases and ids are
  // refused before any ssh starts: "-oProxyCommand=x" would be read by ssh as an option, and "vfix
  // " is not trimmed into a good alias.
  const struct {
    std::string alias, id, error;
    bool runs_ssh;
  } cases[] = {
      {"-oProxyCommand=x", "sess-new", "invalid alias", false},
      {"vfix ", "sess-new", "invalid alias", false},
      {"vfix", "../sess-new", "invalid session id", false},
      {"vfix", "  ", "invalid session id", false},
      {"vfix", "nope", "remote session not found", true},
      {"vfix", "it's;touch pwned", "remote session not found", true},
      {"vfix", "sess-empty", "this session has no chat content", true},
      {"vfix", "sess-tools", "this session has no chat content", true},
      {"vfix-badkey", "sess-new", "Permission denied (publickey).", true},
  };
  for (const auto& c : cases) {
    // The host's master from the runs before is shared by every alias of that account: the
    // refused key is only tried on a connection of its own.
    if (c.alias == "vfix-badkey") masters::end_all_masters();
    const auto runs_before = sshd->runs().size();
    // The id "it's;touch pwned" passes the local check and does reach the host. It has to arrive
    // as one quoted word, so the answer is "not found" and no file named "pwned" appears.
    const auto r = open({c.alias, c.id, project_dir(), std::nullopt});
    EXPECT_EQ(sshd->runs().size() > runs_before, c.runs_ssh) << c.alias << " " << c.id;
    EXPECT_EQ(r["ok"], false) << c.id;
    EXPECT_EQ(r["alias"], c.alias);
    EXPECT_EQ(r["remoteSessionId"], c.id);
    EXPECT_EQ(r["messageCount"], 0);
    EXPECT_FALSE(r.contains("appSessionId"));
    // A substring is enough, because ssh may put more text around its own message.
    EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << r.dump();
  }
  EXPECT_FALSE(fs::exists(sshd->remote() / "pwned"));
  EXPECT_EQ(store::load_sessions_index().size(), sessions_before);
}

TEST_F(SshOpenSessionPeerTest, UpdatesOnlyTranscriptGivesOneMessagePerTurn) {
  // Updates come in two shapes, inside a "params" envelope or bare, and the transcript below mixes
  // them to show that both are read.
  const auto chunk = [](const std::string& kind, const std::string& text, bool wrapped) {
    const json update{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}};
    return (wrapped ? json{{"method", "session/update"}, {"params", {{"update", update}}}}
                    : json{{"update", update}})
               .dump() +
           "\n";
  };
  // "Hel" and "lo you" become one message although a line that is not JSON, a blank line and a
  // tool call lie between them. The thought is left out, and the next user chunk ends the turn, so
  // seven chunks give four messages.
  const RemoteSession s(
      "sess-upd", "",
      chunk("user_message_chunk", "Hi there", true) +
          chunk("agent_thought_chunk", "thinking", true) +
          chunk("agent_message_chunk", "Hel", true) + "not json\n\n" +
          chunk("tool_call", "ls", false) + chunk("agent_message_chunk", "lo you", false) +
          chunk("user_message_chunk", "next", true) + chunk("agent_message_chunk", "ok", true));
  const auto r = open({"vfix", "sess-upd", std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["title"], "Hi there") << "a UUID is no title";
  // Without a project path there is nothing to attach the chat to, so no project is made.
  EXPECT_FALSE(r.contains("projectId"));
  EXPECT_EQ(journal(r["appSessionId"]),
            (std::vector<std::pair<std::string, std::string>>{{"user", "Hi there"},
                                                              {"assistant", "Hello you"},
                                                              {"user", "next"},
                                                              {"assistant", "ok"}}));
}

TEST_F(SshOpenSessionPeerTest, HostWithoutPythonReadsTheSameThroughTheShell) {
  // A search path holding only `head`: the script's single outside tool besides python3.
  const auto bare = testing::make_temp_dir("ssh-nopy-");
  fs::create_symlink("/usr/bin/head", bare / "head");
  const auto run = [&](const std::string& id, const std::string& path) {
    // The script runs here directly, without ssh. HOME points at the host's folder, and /bin/sh is
    // given in full because the bare search path does not contain it.
    core::process::Command cmd{"/bin/sh", {"-c", fs_sessions::history_command(id)}};
    cmd.env = {{"HOME", sshd->remote().string()}, {"PATH", path}};
    const auto ran = core::process::run(cmd);
    EXPECT_TRUE(ran && ran->success()) << id << " " << path;
    return ran ? fs_sessions::read_history_output(ran->out) : std::nullopt;
  };
  for (const std::string id : {"sess-new", "sess-empty", "nope"}) {
    const auto with = run(id, "/usr/bin:/bin");
    const auto without = run(id, bare.string());
    ASSERT_TRUE(with && without) << id;
    EXPECT_EQ(with->kind, without->kind) << id;
    // The parsed messages are compared instead of the raw text, so the two roads may differ in
    // bytes but not in meaning. Data that does not parse counts as an empty list.
    const auto read = [](const std::string& data) {
      auto m = cli_sessions::parse_chat_history_messages(data);
      return m ? *m : std::vector<fs_sessions::RemoteChatMessage>{};
    };
    EXPECT_EQ(read(with->data), read(without->data)) << id;
  }
  // Agreement alone could hide both roads being wrong in the same way, so the expected kinds are
  // stated outright.
  EXPECT_EQ(run("sess-new", bare.string())->kind, "chat_history");
  EXPECT_EQ(run("sess-empty", bare.string())->kind, "empty");
  EXPECT_EQ(run("nope", bare.string())->kind, "missing");
  fs::remove_all(bare);
}

TEST(RemoteHistoryOutput, KindDataAndMarkers) {
  const struct {
    std::string out;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"banner\nVORREL_APP_HIST\n\nKIND\tupdates\n{\"a\":1}\n\nKIND x\nVORREL_APP_HIST_END\nafter",
       {{"updates", "{\"a\":1}\n\nKIND x\n"}}},
      {"VORREL_APP_HIST\r\nVORREL_APP_HIST\r\n  line one \r\r\nVORREL_APP_HIST_END\n",
       {{"empty", "  line one \n"}}},
      {"{\"type\":\"user\"}\nVORREL_APP_HIST\nKIND\tchat_history\nVORREL_APP_HIST_END\n",
       {{"chat_history", "{\"type\":\"user\"}\n"}}},
      {"VORREL_APP_HIST\nKIND\tmissing\nVORREL_APP_HIST_END\n", {{"missing", ""}}},
      {"login banner only\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = fs_sessions::read_history_output(c.out);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.out;
    if (!got) continue;
    EXPECT_EQ(got->kind, c.want->first) << c.out;
    EXPECT_EQ(got->data, c.want->second) << c.out;
  }
}

}  // namespace
}  // namespace vorrel::ssh_remote
