// The remote workspaces against a real sshd on loopback: the runner's command line and limit,
// ssh's complaints sorted into kinds, the host list and test, shared master connections and the
// remote files.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pty_host/pty.hpp"
#include "pty_host/ssh_options.hpp"
#include "settings/file.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/browser_tunnel.hpp"
#include "ssh_remote/config.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/masters.hpp"
#include "sshd_fixture.hpp"
#include "support/proc_files.hpp"

namespace vorrel::ssh_remote {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The options a batch run must carry, in this order, since whole argument lists are compared.
// BatchMode and the two "no" settings keep ssh from asking questions, and strict checking turns an
// unknown key into a failure. The interval and count give up a silent server after about 3 x 10 =
// 30 seconds, which the stopped-host test below depends on.
const std::vector<std::string> kBatch = {"-o", "BatchMode=yes",
                                         "-o", "ConnectTimeout=8",
                                         "-o", "PasswordAuthentication=no",
                                         "-o", "KbdInteractiveAuthentication=no",
                                         "-o", "StrictHostKeyChecking=yes",
                                         "-o", "ServerAliveInterval=10",
                                         "-o", "ServerAliveCountMax=3"};

// Helpers to see what ssh was started with and to put files on the host. The host is this machine,
// so its files are written and checked directly below sshd->remote(), without going through the
// code under test.
class SshRemotePeerTest : public testing::SshdSuite {
 protected:
  // The arguments of the latest recorded run, or an empty list when there is none, so a caller
  // checks before taking back(). A later run replaces the answer: read it right after the call
  // being tested.
  std::vector<std::string> last_args() {
    const auto runs = sshd->runs();
    return runs.empty() ? std::vector<std::string>{} : runs.back().args;
  }
  // -F and the configuration every ssh run names.
  std::vector<std::string> config_args() const {
    return {"-F", (sshd->home() / ".ssh" / "config").string()};
  }
  std::vector<std::string> batch_args() const {
    auto args = config_args();
    args.insert(args.end(), kBatch.begin(), kBatch.end());
    return args;
  }
  // Missing parent folders are made, an existing file is replaced, and binary mode keeps the bytes
  // as given.
  void write_remote(const std::string& rel, const std::string& data) {
    const auto p = sshd->remote() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
};

TEST_F(SshRemotePeerTest, RunnerCommandLineWithAndWithoutSharing) {
  // The shared run comes last, because the master it leaves open is what the checks after the loop
  // look for.
  for (const bool share : {false, true}) {
    // Both kinds of quote are in the command: the apostrophe has to survive the single quotes the
    // whole script is wrapped in.
    const auto ran = acp_run::run_ssh("vfix", "echo \"it's here\"", 20, share);
    ASSERT_TRUE(ran.has_value()) << share;
    EXPECT_TRUE(ran->success);
    EXPECT_EQ(ran->out, "it's here\n");
    auto expected = batch_args();
    // The sharing options stand between the batch options and the alias, since ssh takes words
    // after the host name as the command. ControlPersist=yes keeps the master up once this command
    // has ended.
    if (share)
      expected.insert(expected.end(),
                      {"-o", "ControlMaster=auto", "-o",
                       "ControlPath=" + pty_host::control_path_for_alias("vfix").string(), "-o",
                       "ControlPersist=yes"});
    expected.emplace_back("vfix");
    auto args = last_args();
    // Taking back() of an empty vector is undefined, so the test stops here if no run was
    // recorded.
    ASSERT_FALSE(args.empty());
    // The command, run once on the host, is the last word: a script the host's /bin/sh runs.
    const auto remote = args.back();
    args.pop_back();
    EXPECT_EQ(args, expected) << share;
    EXPECT_TRUE(remote.starts_with("exec /bin/sh -c '")) << remote;
  }
  // The shared run became the master and still returned when its command ended.
  EXPECT_TRUE(sshd->master_running("vfix"));
  // Stopping works without a watch having been started: it ends the master that the shared run
  // left.
  acp_run::watch_stop("vfix");
  EXPECT_FALSE(sshd->master_running("vfix"));
}

TEST_F(SshRemotePeerTest, RunPastTheLimitIsKilled) {
  // Short, should the command on the host outlive its client (the lifetime cases say it ends).
  const auto ran = acp_run::run_ssh("vfix", "sleep 4", 2, false);
  // A timeout arrives as an error, not as a result with success false. The command needs 4 seconds
  // and the limit is 2.
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, acp_run::SshFailure::Kind::Timeout);
  EXPECT_EQ(acp_run::ssh_error_text(ran.error()), "timeout");
  const auto pid = sshd->runs().back().pid;
  // Signal 0 only asks whether the process exists. A zombie still exists, so this passes only when
  // ssh was killed and also reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "ssh " << pid << " still there";
}

// What a run hands the command on the host is its whole input, byte for byte and then its end,
// while the client's own input stays open until the command ended.
TEST_F(SshRemotePeerTest, TheInputReachesTheCommandWhole) {
  // Each byte value once, among them NUL, newline and bytes that are not valid UTF-8.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  std::string large;
  // Each round leaves out the first i % 7 bytes, so seven rounds add 256 down to 250 bytes, 1771
  // together. The pattern does not line up with buffers of 4096 bytes and the like, so a chunk
  // that is swapped or repeated changes the output.
  for (std::size_t i = 0; large.size() < 2097152; ++i) large += bytes.substr(i % 7);
  // Cuts the overshoot to exactly 2 MiB, the largest size write_file accepts; the saving test
  // below shows that one byte more is refused.
  large.resize(2097152);
  // No input and an empty input are separate cases with the same expectation: the command sees the
  // end of its input at once.
  const struct {
    const char* name;
    std::optional<std::string> input;
  } cases[] = {
      {"none", std::nullopt},
      {"empty", ""},
      {"one byte", "x"},
      {"no newline at its end", "a\nb"},
      {"every byte, quotes and a count's digits", bytes + "'\"$`\\ 12\n"},
      {"the largest file saved", large},
  };
  for (const bool share : {false, true})
    for (const auto& c : cases) {
      // od prints the bytes as hex, with -v so that repeated lines are not folded into a star, and
      // tr joins them into one line. "x" thus gives "78", a newline and "end". The final "end"
      // shows that the input's end reached od and the script went on.
      const auto ran = acp_run::run_ssh_with_stdin(
          "vfix", "od -An -v -tx1 | tr -d ' \\n'; echo; echo end", 60, share, c.input);
      ASSERT_TRUE(ran.has_value()) << c.name << ": " << acp_run::ssh_error_text(ran.error());
      EXPECT_TRUE(ran->success) << c.name << ": " << ran->err;
      std::string hex;
      // The loop variable is unsigned so that bytes from 0x80 up format as two hex digits and not
      // as negative numbers.
      for (unsigned char b : c.input.value_or("")) hex += fmt::format("{:02x}", b);
      // Compared inside EXPECT_TRUE, so a failure on the largest case does not print over four
      // million hex digits.
      EXPECT_TRUE(ran->out == hex + "\nend\n") << c.name << " (shared: " << share << ")";
    }
  // A command that reads none of it ends all the same.
  const auto deaf = acp_run::run_ssh_with_stdin("vfix", "echo end", 60, true, large);
  // The command exits with most of the 2 MiB unread. The input that can no longer be delivered
  // must not turn the run into an error or hold it until the limit.
  ASSERT_TRUE(deaf.has_value()) << acp_run::ssh_error_text(deaf.error());
  EXPECT_EQ(deaf->out, "end\n");
}

TEST_F(SshRemotePeerTest, ErrorKindsFromRealAndWrittenComplaints) {
  // Each alias of the fixture fails in its own way. The plain "vfix" row connects well and only
  // its command fails, silently, so there is no text to sort and the kind is "other".
  const struct {
    std::string alias, command;
    std::string kind;
  } real[] = {
      {"vfix-badkey", "true", "auth"},      {"vfix-unknown", "true", "host_key"},
      {"vfix", "exit 1", "other"},          {"vfix-closed", "true", "connect"},
      {"vfix-changed", "true", "host_key"},
  };
  for (const auto& c : real) {
    // Not shared: over an open master, ssh would skip the connection, key and login steps whose
    // complaints are wanted here.
    const auto ran = acp_run::run_ssh(c.alias, c.command, 20, false);
    // An ssh that ran and failed is still a result; its failure is in success and err. Errors are
    // for runs such as a timeout or a refused alias.
    ASSERT_TRUE(ran.has_value()) << c.alias;
    EXPECT_FALSE(ran->success);
    const auto e = acp_run::classify_ssh_error(ran->err);
    EXPECT_EQ(acp_run::kind_code(e.kind), c.kind) << c.alias << ": " << ran->err;
    if (c.alias == "vfix") {
      EXPECT_EQ(e.message, "SSH failed with no stderr");
    }
    if (c.alias == "vfix-badkey") {
      EXPECT_NE(e.message.find("Permission denied (publickey)."), std::string::npos);
    }
  }
  // Some texts fit several kinds, and the order of the checks decides. "PERMISSION DENIED, then
  // Timed Out" is auth, whatever the case of its letters, and a connect line that ends in "timed
  // out" is a timeout. Blank text falls through to "other".
  const struct {
    std::string text, kind;
  } written[] = {
      {"Permission denied (publickey).", "auth"},
      {"Host key verification failed.", "host_key"},
      {"PERMISSION DENIED, then Timed Out", "auth"},
      {"ssh: connect to host x port 22: Connection timed out", "timeout"},
      {"ssh: Could not resolve hostname nope", "connect"},
      {"kex_exchange_identification: read: Connection reset by peer", "connect"},
      {"something odd", "other"},
      {"  \n", "other"},
  };
  for (const auto& c : written)
    EXPECT_EQ(acp_run::kind_code(acp_run::classify_ssh_error(c.text).kind), c.kind) << c.text;
  const auto long_text = std::string(300, 'x');
  EXPECT_EQ(acp_run::classify_ssh_error(long_text).message, std::string(240, 'x') + "\u2026");
  // Exactly 240 characters stay as they are; from 241 on the text is cut to 240 and the ellipsis
  // is added on top.
  EXPECT_EQ(clip_text(std::string(240, 'y')), std::string(240, 'y'));
  EXPECT_EQ(clip_text(std::string(241, 'y')), std::string(240, 'y') + "\u2026");
  // The outer spaces are trimmed before counting. The two-byte character after the 240 letters is
  // dropped whole, so no half of it is left in front of the ellipsis.
  EXPECT_EQ(clip_text(" " + std::string(240, 'e') + "\u00e9 "), std::string(240, 'e') + "\u2026");
}

TEST_F(SshRemotePeerTest, NonConcreteAliasesStartNothing) {
  // Compared with the count after the loop: none of the calls below may start ssh, not even one
  // that would fail.
  const auto before = sshd->runs().size();
  for (const std::string& alias :
       {std::string("-oProxyCommand=x"), std::string(".x"), std::string("a b"), std::string("a@b"),
        std::string(256, 'a'), std::string("")}) {
    const auto ran = acp_run::run_ssh(alias, "true", 5, true);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(acp_run::ssh_error_text(ran.error()), "invalid alias");
    // test_host and the watch calls explain the refusal in a sentence, while the runner and the
    // file calls say "invalid alias". The code is "invalid_alias" wherever a record carries one.
    EXPECT_EQ(core::records::to_json<nlohmann::json>(config::test_host(alias))["errorCode"],
              "invalid_alias")
        << alias;
    EXPECT_EQ(core::records::to_json<nlohmann::json>(config::test_host(alias))["error"],
              "Host alias is not a concrete OpenSSH Host name");
    // Both calls return a value even for a bad alias: the refusal is inside the record, so a
    // caller has to look at its error code and not only at has_value().
    for (const auto& w : {acp_run::watch_start(alias), acp_run::watch_stop(alias)}) {
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ(w->error_code, "invalid_alias");
      EXPECT_EQ(w->error, "Host alias is not a concrete OpenSSH Host name");
    }
    const auto listed =
        core::records::to_json<nlohmann::json>(fs_sessions::list_dir(alias, std::nullopt));
    EXPECT_EQ(listed["errorCode"], "invalid_alias");
    EXPECT_EQ(listed["error"], "invalid alias");
    // A folder of the test's own: a regressed alias check writes there, not in the machine's /tmp.
    const std::string root = sshd->remote().string();
    EXPECT_EQ(fs_sessions::read_file(alias, root, "a").error(), "invalid alias");
    EXPECT_EQ(fs_sessions::write_file(alias, root, "a", "x", std::nullopt).error(),
              "invalid alias");
  }
  EXPECT_FALSE(std::filesystem::exists(sshd->remote() / "a"));
  EXPECT_EQ(sshd->runs().size(), before);
  // With 256 characters refused in the loop, this fixes the longest alias at 255.
  EXPECT_TRUE(config::is_concrete_alias(std::string(255, 'a')));
}

TEST_F(SshRemotePeerTest, HostListReadsIncludesAndSkipsPatterns) {
  const auto answer = core::records::to_json<nlohmann::json>(config::list_hosts());
  EXPECT_TRUE(answer["configExists"]);
  EXPECT_TRUE(answer["sshFound"]);
  EXPECT_EQ(answer["configPath"], (sshd->home() / ".ssh" / "config").string());
  std::vector<std::string> aliases;
  for (const auto& h : answer["hosts"]) aliases.push_back(h["alias"]);
  // The order is compared as well, and the lookup by index below depends on it. Entries with
  // patterns do not appear.
  EXPECT_EQ(aliases, (std::vector<std::string>{"vfix", "vfix-unknown", "vfix-first", "vfix-changed",
                                               "vfix-badkey", "vfix-stall", "vfix-closed",
                                               "census-box", "vfix-inc"}));
  const auto& inc = answer["hosts"][8];
  EXPECT_EQ(inc["hostname"], "127.0.0.1");
  EXPECT_EQ(inc["port"], sshd->port());
  EXPECT_EQ(inc["identityFile"], (sshd->home() / ".ssh" / "id_ed25519").string());
}

TEST_F(SshRemotePeerTest, HostListSaysWhetherSshIsOnTheSearchPath) {
  // Search paths of the test's own: one folder with an executable `ssh`, one without.
  const auto with = testing::make_temp_dir("ssh-with-");
  const auto without = testing::make_temp_dir("ssh-without-");
  // An executable file of that name is enough to count as ssh; the script itself does nothing.
  std::ofstream(with / "ssh") << "#!/bin/sh\n";
  fs::permissions(with / "ssh", fs::perms::owner_all);
  // A similar name without execute permission must not be taken for the program.
  std::ofstream(without / "ssh.txt") << "not a program\n";
  for (const auto& [dir, found] :
       std::vector<std::pair<fs::path, bool>>{{with, true}, {without, false}}) {
    // The search path is passed in, so the process's own PATH stays untouched for the other tests.
    const auto answer = core::records::to_json<nlohmann::json>(config::list_hosts(dir.string()));
    EXPECT_EQ(answer["sshFound"], found) << dir;
    EXPECT_EQ(answer["hosts"].size(), 9u) << "the hosts are listed either way";
    EXPECT_TRUE(answer["configExists"]);
  }
  fs::remove_all(with);
  fs::remove_all(without);
}

// Parses one text with a fresh set of included files and a fresh list, so calls do not influence
// each other. The default base is for texts without an Include; relative includes need a real
// folder.
std::vector<config::SshHostEntry> parse(const std::string& text,
                                        const fs::path& base = "/nonexistent") {
  std::set<std::string> included;
  std::vector<config::SshHostEntry> entries;
  config::parse_ssh_config(text, base, 0, included, entries);
  return entries;
}

TEST(SshConfigParse, FirstValuesWinAndOddLinesAreIgnored) {
  // In this text the user "ana" is kept over the later "bob". Port 0 is out of range and skipped,
  // so 22 is the first valid port, and the second "Host web" block cannot replace it with 2222.
  // Settings before any Host line or under "Host *" are not copied into the entries.
  const auto e = parse(
      "User toplevel\n"
      "Host * \n  User star\n"
      "Host web db\n  HostName=h.example # comment\n  user ana\n  User bob\n  Port 0\n  Port 22\n"
      "  IdentityFile \"/keys/my key#1\"\n"
      "Host web\n  Port 2222\n"
      "Host staging *.x !prod\n  PORT 70000\n"
      "Host -bad .bad a@b\n");
  // web, db and staging: one entry per concrete name, although web has two blocks. The pattern,
  // the negated name and the malformed aliases give none.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].alias, "web");
  EXPECT_EQ(e[1].alias, "db");
  // An equals sign separates as well as a space does, and the comment after the value is cut off.
  EXPECT_EQ(e[1].hostname, "h.example");
  EXPECT_EQ(e[0].user, "ana");
  EXPECT_EQ(e[0].port, 22);
  // Inside quotes a space and a # belong to the value.
  EXPECT_EQ(e[0].identity_file, "/keys/my key#1");
  EXPECT_EQ(e[2].alias, "staging");
  // 70000 is above the highest port, 65535, so no port is kept. The keyword itself is recognised
  // in capitals.
  EXPECT_FALSE(e[2].port);
  EXPECT_FALSE(e[2].user);
}

TEST(SshConfigParse, IncludesAreReadOnceEachInNameOrder) {
  const auto dir = testing::make_temp_dir("ssh-config-");
  fs::create_directories(dir / "config.d");
  // b and a include each other, and b names a by a roundabout path. Reading must still end, with
  // the two spellings known as one file.
  std::ofstream(dir / "config.d" / "b") << "Host bee\nInclude ../config.d/a\n";
  std::ofstream(dir / "config.d" / ".a") << "Host hidden\n";
  std::ofstream(dir / "config.d" / "a") << "Host ay\nInclude b\n";
  const auto e = parse("Host main\n  Include config.d/*\n  User u\nInclude */x\n", dir);
  std::vector<std::string> aliases;
  for (const auto& h : e) aliases.push_back(h.alias);
  // In name order .a gives "hidden". Then a is read, and its Include leads into b, so "bee" is
  // listed before "ay"; b's way back to a is skipped. When the pattern reaches b it has been read
  // already. "main" comes last because the hosts of an include precede the block that holds it.
  EXPECT_EQ(aliases, (std::vector<std::string>{"hidden", "bee", "ay", "main"}));
  fs::remove_all(dir);
}

TEST_F(SshRemotePeerTest, HostTestFindsTheCliAndTimesOutOnASilentListener) {
  // The spaces around the alias are trimmed, and the answer carries the trimmed name.
  const auto ok = core::records::to_json<nlohmann::json>(config::test_host(" vfix "));
  EXPECT_EQ(ok["alias"], "vfix");
  EXPECT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["sshOk"], true);
  EXPECT_EQ(ok["cli"], "ok");
  // This is the login of the CLI on the host, not ssh's. A missing login does not make the test
  // fail: ok stays true.
  EXPECT_EQ(ok["auth"], "missing");
  EXPECT_EQ(ok["cliPath"], (sshd->remote() / ".vorrel" / "bin" / "vorrel").string());
  EXPECT_TRUE(ok["latencyMs"].is_number_unsigned());
  EXPECT_EQ(ok["loginRemoteCmd"], "ssh -t vfix 'vorrel login --device-auth'");
  // Beyond the batch options there are just the alias and the command. Sharing would add three
  // more options, six words.
  EXPECT_EQ(last_args().size(), batch_args().size() + 2) << "the test shares no connection";

  const auto stalled = core::records::to_json<nlohmann::json>(config::test_host("vfix-stall", 15));
  EXPECT_EQ(stalled["ok"], false);
  EXPECT_EQ(stalled["errorCode"], "timeout") << stalled.dump();
  const auto refused = core::records::to_json<nlohmann::json>(config::test_host("vfix-badkey"));
  // Here "auth" is ssh's own refusal, told apart from a missing CLI login by the error code and by
  // sshOk being false.
  EXPECT_EQ(refused["errorCode"], "auth");
  EXPECT_EQ(refused["sshOk"], false);
}

TEST_F(SshRemotePeerTest, WatchKeepsOneMasterPerAlias) {
  // The second start meets a running master and must succeed all the same, without entering the
  // alias in the saved list twice.
  for (int i = 0; i < 2; ++i) {
    const auto started = acp_run::watch_start("vfix");
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->ok) << core::records::to_json<nlohmann::json>(*started).dump();
    EXPECT_TRUE(started->watching);
  }
  EXPECT_EQ(store::load_settings().ssh_watch_aliases, std::vector<std::string>{"vfix"});
  EXPECT_TRUE(sshd->master_running("vfix"));
  // The alias is trimmed here too: untrimmed, it would not match the saved "vfix" and the watch
  // would stay in the settings.
  const auto stopped = acp_run::watch_stop(" vfix");
  EXPECT_TRUE(stopped->ok);
  EXPECT_FALSE(stopped->watching);
  EXPECT_TRUE(store::load_settings().ssh_watch_aliases.empty());
  EXPECT_FALSE(sshd->master_running("vfix"));
  // With no master of that account open (an open one is shared by every alias naming it), a
  // watch must connect itself and meets the unknown key.
  const auto unknown = acp_run::watch_start("vfix-unknown");
  EXPECT_EQ(unknown->error_code, "host_key")
      << core::records::to_json<nlohmann::json>(*unknown).dump();
  EXPECT_FALSE(unknown->watching);
  // The alias is saved only when the watch works; a failed start leaves nothing in the settings.
  EXPECT_TRUE(store::load_settings().ssh_watch_aliases.empty());
}

TEST_F(SshRemotePeerTest, ListDirShowsHomeAndFolders) {
  const auto home =
      core::records::to_json<nlohmann::json>(fs_sessions::list_dir("vfix", std::nullopt));
  EXPECT_EQ(home["ok"], true) << home.dump();
  EXPECT_EQ(home["path"], sshd->remote().string());
  // The whole object is compared, so an entry with other or further fields would not be found.
  EXPECT_NE(std::find(home["entries"].begin(), home["entries"].end(),
                      json{{"name", "proj"}, {"isDir", true}}),
            home["entries"].end());
  // The tilde stands for the home on the host, not the one here.
  const auto proj = core::records::to_json<nlohmann::json>(fs_sessions::list_dir("vfix", "~/proj"));
  // Other tests of the suite add files to the shared project: the fixture's own two are checked.
  json own = json::array();
  for (const auto& entry : proj["entries"])
    if (entry["name"] == "README.md" || entry["name"] == "src") own.push_back(entry);
  // The kept entries stay in the order in which they were listed, and that order is compared too.
  EXPECT_EQ(own,
            json::parse(R"([{"isDir":false,"name":"README.md"},{"isDir":true,"name":"src"}])"));
  const auto file =
      core::records::to_json<nlohmann::json>(fs_sessions::list_dir("vfix", "~/proj/README.md"));
  EXPECT_EQ(file["ok"], false);
  EXPECT_EQ(file["errorCode"], "not_a_dir");
  // The code says it all, so there is no error text. The path comes back as it was asked for, with
  // its tilde.
  EXPECT_FALSE(file.contains("error"));
  EXPECT_EQ(file["path"], "~/proj/README.md");
  // A host that does not answer: the code names the failure, the text is ssh's alone.
  const auto closed =
      core::records::to_json<nlohmann::json>(fs_sessions::list_dir("vfix-closed", std::nullopt));
  EXPECT_EQ(closed["ok"], false);
  EXPECT_EQ(closed["errorCode"], "connect");
  const auto error = closed["error"].get<std::string>();
  EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
  EXPECT_FALSE(error.starts_with("connect")) << error;
}

TEST_F(SshRemotePeerTest, ReadAndSaveWithTheirRefusals) {
  const auto root = (sshd->remote() / "proj").string();
  // The length is given because the data holds a NUL byte, at which a plain literal would end. The
  // byte 0xff cannot occur in UTF-8.
  write_remote("proj/bin.dat", std::string("\xff\xfe\x00\x01", 4));
  write_remote("proj/notes.md", "old\n");
  // A trailing slash on the root and a leading "./" are both accepted; the relative path is
  // returned as it was given.
  const auto read = fs_sessions::read_file("vfix", root + "/", "./notes.md");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text, "old\n");
  EXPECT_EQ(read->kind, "markdown");
  EXPECT_EQ(read->relative_path, "./notes.md");
  const auto binary = fs_sessions::read_file("vfix", root, "bin.dat");
  ASSERT_TRUE(binary.has_value());
  // A file that is not text is still a successful read: the value has no text and carries the
  // reason in its own error field. A caller that checks only has_value() would miss it.
  EXPECT_FALSE(binary->text.has_value());
  EXPECT_EQ(binary->error, "not utf-8 text");
  // Any ".." is refused, even here where the path would stay inside the root.
  EXPECT_EQ(fs_sessions::read_file("vfix", root, "src/../x").error(), "path escapes project root");
  // The host's whole file system is not accepted as a project, although "/" is an absolute path.
  EXPECT_EQ(fs_sessions::read_file("vfix", "/", "x").error(), "invalid remote project root");
  EXPECT_EQ(fs_sessions::read_file("vfix", root, "src").error(), "not a file");

  // The size is checked before any connection is made, so the oversized save must not add a run.
  const auto runs = sshd->runs().size();
  EXPECT_EQ(
      fs_sessions::write_file("vfix", root, "notes.md", std::string(2097153, 'a'), std::nullopt)
          .error(),
      "file too large to save in-app (max 2097152 bytes)");
  EXPECT_EQ(sshd->runs().size(), runs);
  // The time from the read acts as the file's version: a save passes it back and goes through only
  // if the file still has it.
  const std::uint64_t mtime = read->mtime_ms;
  // Five seconds off the real time, so the save must be refused. It must also leave the file
  // alone: the next save passes the real time and would meet a conflict itself if this one had
  // written.
  const auto stale = fs_sessions::write_file("vfix", root, "notes.md", "x", mtime - 5000);
  EXPECT_EQ(stale.error(), "CONFLICT: file changed on disk (mtime " + std::to_string(mtime) +
                               ", expected " + std::to_string(mtime - 5000) + ")");
  const auto saved = fs_sessions::write_file("vfix", root, "notes.md", "new text", mtime);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->size, 8u);
  EXPECT_EQ(fs_sessions::read_file("vfix", root, "notes.md")->text, "new text");
  // Without an expected time there is no conflict check, but a save still replaces existing files
  // only and does not create one.
  EXPECT_EQ(fs_sessions::write_file("vfix", root, "missing.md", "x", std::nullopt).error(),
            "not a file: " + root + "/missing.md");
  EXPECT_FALSE(fs::exists(sshd->remote() / "proj" / "missing.md"));
}

// A project file that is a symbolic link is saved through it, as the editor read it: the link
// stays, and the file it names holds the new text.
TEST_F(SshRemotePeerTest, SavingALinkedFileWritesTheFileItNames) {
  const auto root = (sshd->remote() / "proj").string();
  write_remote("shared/config.yml", "v: 1\n");
  const auto link = sshd->remote() / "proj" / "config.yml";
  // The target is relative to the link's own folder and lies outside the project root. Only ".."
  // in the requested path is refused, not a link leading out.
  fs::create_symlink("../shared/config.yml", link);
  const auto read = fs_sessions::read_file("vfix", root, "config.yml");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text, "v: 1\n");
  // The time came from a read through the link, so reading and saving must take it from the same
  // file, or each save of a linked file would be a conflict.
  const auto saved = fs_sessions::write_file("vfix", root, "config.yml", "v: 2\n", read->mtime_ms);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Stops the test if the link is gone, since read_symlink throws on a regular file.
  ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
  EXPECT_EQ(fs::read_symlink(link), "../shared/config.yml");
  std::ifstream in(sshd->remote() / "shared" / "config.yml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v: 2\n");
  // A save goes by way of a temporary file. Both folders are searched for leftovers, because it
  // could have been put beside the link or beside its target.
  for (const auto* dir : {"proj", "shared"})
    for (const auto& entry : fs::directory_iterator(sshd->remote() / dir))
      EXPECT_EQ(entry.path().filename().string().find(".vorrel-save-"), std::string::npos)
          << entry.path();
}

TEST_F(SshRemotePeerTest, SessionsListNewestFirstAndDeleteCleansUpHere) {
  const auto page = core::records::to_json<nlohmann::json>(
      fs_sessions::list_sessions("vfix", std::nullopt, std::nullopt));
  EXPECT_EQ(page["ok"], true) << page.dump();
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["sessions"].size(), 2u);
  EXPECT_EQ(page["sessions"][0]["id"], "sess-new");
  EXPECT_EQ(page["sessions"][0]["cwd"], (sshd->remote() / "proj").string());
  EXPECT_EQ(page["sessions"][0]["title"], "What is in proj?");
  EXPECT_EQ(page["sessions"][0]["updatedAt"], "2023-11-14T22:30:00+00:00");
  // Skips the newest session and still returns one although 0 is passed as the second number. The
  // total counts all the sessions and not just those on the page.
  const auto second =
      core::records::to_json<nlohmann::json>(fs_sessions::list_sessions("vfix", 1, 0));
  ASSERT_EQ(second["sessions"].size(), 1u);
  EXPECT_EQ(second["sessions"][0]["id"], "sess-old");
  EXPECT_EQ(second["total"], 2);

  // An App session linked to the remote one goes with it.
  write_remote(".vorrel/sessions/x/sess-gone/updates.jsonl", "{}\n");
  // The map leads from "alias:session id" to the App's session. It is loaded, changed and saved
  // whole, so entries of other sessions are kept.
  auto map = fs_sessions::load_imported_map();
  map["vfix:sess-gone"] = "app-1";
  ASSERT_TRUE(fs_sessions::save_imported_map(map).has_value());
  // The two spellings of sess-gone are one session after trimming and are reported once. ".." and
  // the empty id are dropped, so they appear neither as deleted nor as missing.
  const auto gone = core::records::to_json<nlohmann::json>(
      fs_sessions::delete_sessions("vfix", {"sess-gone", " sess-gone", "..", "", "nope"}));
  EXPECT_EQ(gone["ok"], true) << gone.dump();
  EXPECT_EQ(gone["deleted"], json::array({"sess-gone"}));
  EXPECT_EQ(gone["missing"], json::array({"nope"}));
  EXPECT_FALSE(fs::exists(sshd->remote() / ".vorrel" / "sessions" / "x" / "sess-gone"));
  EXPECT_FALSE(fs_sessions::load_imported_map().contains("vfix:sess-gone"));
}

// A host's session folder, working-directory folder or files that are links out of its sessions
// folder (an agent there may plant them) are neither listed nor read, by the script with Python
// and by the one without (a search path holding only `head`).
TEST_F(SshRemotePeerTest, LinksOutOfTheHostsSessionsFolderAreNeitherListedNorRead) {
  // Text that exists only in the files outside, so finding it in an answer proves that a link was
  // followed.
  const std::string mark = "SENTINEL-5d1e";
  const auto outside = sshd->remote() / "outside-sess";
  write_remote("outside-sess/summary.json", R"({"generated_title":")" + mark + "\"}");
  write_remote("outside-sess/chat_history.jsonl", R"({"role":"user","content":")" + mark + "\"}\n");
  write_remote("outside-sess/updates.jsonl", "{}\n");
  const auto sessions = sshd->remote() / ".vorrel" / "sessions";
  fs::create_directories(sessions / "l1");
  // First way out: the session folder itself is a link.
  fs::create_directory_symlink(outside, sessions / "l1" / "sess-out");
  // Second way: the folder above is a link to the host's home, where outside-sess would then look
  // like a session.
  fs::create_directory_symlink(sshd->remote(), sessions / "l2");
  // Third way: a real session folder in which each file is a link.
  fs::create_directories(sessions / "l3" / "sess-links");
  for (const char* name : {"summary.json", "chat_history.jsonl", "updates.jsonl"})
    fs::create_symlink(outside / name, sessions / "l3" / "sess-links" / name);

  const auto page = core::records::to_json<nlohmann::json>(
      fs_sessions::list_sessions("vfix", std::nullopt, std::nullopt));
  EXPECT_EQ(page["ok"], true) << page.dump();
  // Only the fixture's two sessions count. The real folder holding nothing but links is not listed
  // either.
  EXPECT_EQ(page["total"], 2) << page.dump();
  EXPECT_EQ(page.dump().find(mark), std::string::npos) << page.dump();

  // A search path with head and nothing else has no python3, which makes the script take its way
  // without it.
  const auto bare = testing::make_temp_dir("ssh-nopy-");
  fs::create_symlink("/usr/bin/head", bare / "head");
  for (const auto& path : {std::string("/usr/bin:/bin"), bare.string()})
    for (const std::string id : {"sess-out", "outside-sess", "sess-links"}) {
      // The script runs here without ssh, with HOME set to the host's folder. The shell is named
      // by its full path, as the bare search path does not hold one.
      core::process::Command cmd{"/bin/sh", {"-c", fs_sessions::history_command(id)}};
      cmd.env = {{"HOME", sshd->remote().string()}, {"PATH", path}};
      const auto ran = core::process::run(cmd);
      ASSERT_TRUE(ran && ran->success()) << id << " " << path;
      const auto history = fs_sessions::read_history_output(ran->out);
      ASSERT_TRUE(history) << ran->out;
      // sess-links is a real folder, so the session exists but has nothing that may be read:
      // "empty". The other two are reached only through links and count as "missing".
      EXPECT_EQ(history->kind, id == "sess-links" ? "empty" : "missing") << id << " " << path;
      EXPECT_EQ(history->data.find(mark), std::string::npos) << id << " " << path;
    }
  fs::remove_all(bare);
  // remove_all deletes a link and not what it points to. That matters for l2, which leads to the
  // host's entire home.
  for (const char* made : {"l1", "l2", "l3"}) fs::remove_all(sessions / made);
  fs::remove_all(outside);
}

// A session the host fails to delete (here a link, which the host will not delete through) is
// not reported deleted, and its chat here stays.
TEST_F(SshRemotePeerTest, ASessionTheHostCouldNotDeleteIsAFailure) {
  const auto held = sshd->remote() / "held";
  write_remote("held/updates.jsonl", "{}\n");
  const auto link = sshd->remote() / ".vorrel" / "sessions" / "y" / "sess-held";
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(held, link);
  auto map = fs_sessions::load_imported_map();
  map["vfix:sess-held"] = "app-held";
  ASSERT_TRUE(fs_sessions::save_imported_map(map).has_value());
  const auto answer = core::records::to_json<nlohmann::json>(
      fs_sessions::delete_sessions("vfix", {"sess-held", "nope"}));
  // One session that could not be deleted makes the whole answer a failure, but the other ids are
  // still sorted: "nope" is reported as missing.
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer.value("error", ""), "could not delete on the host: sess-held");
  EXPECT_EQ(answer["deleted"], json::array());
  EXPECT_EQ(answer["missing"], json::array({"nope"}));
  // The deletion did not go through the link into the folder it names.
  EXPECT_TRUE(fs::exists(held / "updates.jsonl"));
  EXPECT_EQ(fs_sessions::load_imported_map()["vfix:sess-held"], "app-held");
  // The map outlives the test, so the entry is taken out again for the tests that follow.
  map = fs_sessions::load_imported_map();
  map.erase("vfix:sess-held");
  ASSERT_TRUE(fs_sessions::save_imported_map(map).has_value());
  fs::remove(link);
}

// A host that answers for sessions it was not asked about lets go of nothing of theirs here.
TEST_F(SshRemotePeerTest, DeleteLetsGoOfOnlyTheSessionsAskedFor) {
  const auto bin = sshd->home() / "hostile-bin";
  fs::create_directories(bin);
  {
    // The stream closes at the end of this block, before the script is used: Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream script(bin / "ssh");
    // It answers at once, as a host does while the client still holds its input open.
    script << "#!/bin/sh\n"
              "printf 'VORREL_APP_DEL\\nvictim\\tok\\nsess-asked\\tmissing\\n'\n";
  }
  fs::permissions(bin / "ssh", fs::perms::owner_all);
  auto map = fs_sessions::load_imported_map();
  map["vfix:victim"] = "app-victim";
  ASSERT_TRUE(fs_sessions::save_imported_map(map).has_value());
  testing::ScopedEnv env;
  // The folder is put in front, so the script is found instead of the real ssh while other
  // programs stay reachable.
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  const auto answer =
      core::records::to_json<nlohmann::json>(fs_sessions::delete_sessions("vfix", {"sess-asked"}));
  // Restored before the checks, so a failing one cannot leave the scripted ssh in place.
  env.restore();
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  // The reply reports victim as deleted and sess-asked as missing. Only ids that were asked for
  // are taken from it, so victim shows up nowhere and its entry in the map stays.
  EXPECT_EQ(answer["deleted"], json::array());
  EXPECT_EQ(answer["missing"], json::array({"sess-asked"}));
  EXPECT_EQ(fs_sessions::load_imported_map()["vfix:victim"], "app-victim");
  map = fs_sessions::load_imported_map();
  map.erase("vfix:victim");
  ASSERT_TRUE(fs_sessions::save_imported_map(map).has_value());
}

TEST_F(SshRemotePeerTest, BrowserTunnelReachesTheHostsLoopback) {
  // The web server runs on this machine, which is also the host, so the forward leads back here.
  testing::FakeServerOptions options;
  options.routes = {{"routes", {{{"path", "/app"}, {"body", "the host's page\n"}}}}};
  testing::FakeServer server(options);
  const auto url = "http://localhost:" + std::to_string(server.port()) + "/app?x=1#top";
  const auto first =
      core::records::to_json<nlohmann::json>(skills_browser::browser_prepare("vfix", url));
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["tunneled"], true);
  const int local = first["localPort"];
  // The server already holds its own port on this machine, so the forward has to listen on another
  // one.
  EXPECT_NE(local, server.port());
  // Only the host and port are replaced; the path, the query and the fragment are kept.
  EXPECT_EQ(first["displayUrl"], "http://127.0.0.1:" + std::to_string(local) + "/app?x=1#top");
  EXPECT_EQ(first["remoteHost"], "127.0.0.1");
  EXPECT_EQ(first["remotePort"], server.port());
  core::process::Command curl{
      "curl", {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(local) + "/app"}};
  const auto fetched = core::process::run(curl);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->out, "the host's page\n");

  const auto runs = sshd->runs().size();
  const auto again = core::records::to_json<nlohmann::json>(skills_browser::browser_prepare(
      " vfix ", "http://127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_EQ(again["localPort"], local);
  EXPECT_EQ(sshd->runs().size(), runs) << "a known forward runs nothing";
  // Addresses that are not plain http on the host's loopback are handed back unchanged, even text
  // that is no URL at all; no ssh is run for them.
  for (const std::string plain : {"https://example.com/", "ws://localhost:1/", "not a url"}) {
    const auto same =
        core::records::to_json<nlohmann::json>(skills_browser::browser_prepare("vfix", plain));
    EXPECT_EQ(same["ok"], true);
    EXPECT_EQ(same["tunneled"], false);
    EXPECT_EQ(same["displayUrl"], plain);
  }
  EXPECT_EQ(sshd->runs().size(), runs);
  // The alias is checked first, so a bad one is refused even for an address that needs no tunnel.
  EXPECT_EQ(core::records::to_json<nlohmann::json>(
                skills_browser::browser_prepare("-x", "https://example.com/"))["error"],
            "invalid alias");
  // The forward belongs to the master, so ending that closes the local port as well.
  acp_run::watch_stop("vfix");
}

// Ends whatever ssh processes a test leaves, however it ends: a master it stopped, above all.
struct LeftoverSsh {
  const testing::SshdFixture& sshd;
  // Runs on a failed ASSERT too, as that only returns from the test. The master is first asked to
  // end; what cannot answer, such as a stopped process, is then killed.
  ~LeftoverSsh() {
    acp_run::watch_stop("vfix");
    sshd.kill_leftover_ssh();
  }
};

// Gone, or a zombie: it holds no socket any more.
bool ended(int pid) {
  // The text reads like "412 (ssh) Z 1". The name may itself contain a parenthesis, so the last
  // one is searched for, and the state letter stands two places after it.
  const std::string stat = vorrel::testing::proc_text(pid, "stat");
  const auto close = stat.rfind(')');
  return stat.empty() ||
         (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The shared connection dies between two calls: its ssh process killed (its socket left
// behind) or hung (its socket still accepting). The next call opens a fresh connection.
TEST_F(SshRemotePeerTest, ACallAfterItsSharedConnectionDiedOpensAFreshOne) {
  const LeftoverSsh cleanup{*sshd};
  const auto root = (sshd->remote() / "proj").string();
  write_remote("proj/alive.txt", "still here\n");
  // A killed master leaves a socket that refuses, a stopped one a socket that accepts and stays
  // silent. The second is harder to notice, and the 10-second limit shows that it is noticed in
  // time.
  for (const int sig : {SIGKILL, SIGSTOP}) {
    const auto first = fs_sessions::read_file("vfix", root, "alive.txt", {.secs = 10});
    ASSERT_TRUE(first.has_value()) << first.error();
    const int master = sshd->master_pid("vfix");
    // Needed before the kill: pid 0 would signal the test's own process group, and -1 nearly every
    // process of the user.
    ASSERT_GT(master, 0);
    ASSERT_EQ(::kill(master, sig), 0);
    const auto again = fs_sessions::read_file("vfix", root, "alive.txt", {.secs = 10});
    ASSERT_TRUE(again.has_value()) << "signal " << sig << ": " << again.error();
    EXPECT_EQ(again->text, "still here\n");
    const int fresh = sshd->master_pid("vfix");
    EXPECT_GT(fresh, 0);
    // The answer must come through another process and not through the old master.
    EXPECT_NE(fresh, master);
    ::kill(master, SIGKILL);
  }
}

// The parent and the command name of a process, from /proc; nothing when it is gone.
std::optional<std::pair<int, std::string>> parent_and_name(int pid) {
  // In "412 (sshd) S 7" the name runs from the first opening to the last closing parenthesis, and
  // the parent's number starts four places after the latter.
  const std::string stat = vorrel::testing::proc_text(pid, "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
    return std::nullopt;
  // atoi stops at the space after the number, so the remaining fields do no harm.
  return std::pair{std::atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1)};
}

// The fixture's sshd processes that serve connections: the sshd processes below the listener
// started on the fixture's configuration.
std::vector<int> sshd_connection_processes(const testing::SshdFixture& sshd) {
  const auto config = (sshd.cm().parent_path() / "server" / "sshd_config").string();
  std::vector<int> pids;
  std::error_code ec;
  // The error code overload ends the loop instead of throwing if reading /proc fails.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Only names made of digits alone are processes; stoi would throw on the others.
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  int listener = 0;
  for (int pid : pids) {
    const std::string cmdline = vorrel::testing::proc_text(pid, "cmdline");
    const auto at = parent_and_name(pid);
    // The listener is the sshd whose command line names the fixture's configuration, which leaves
    // the machine's own sshd out of the search.
    if (at && at->second == "sshd" && cmdline.find(config) != std::string::npos) listener = pid;
  }
  std::vector<int> out;
  for (int pid : pids) {
    if (pid == listener) continue;
    // Climbs from each process through parents that are called sshd until the listener is reached.
    // With listener 50, its child 60 and 60's child 61, both 60 and 61 are listed. A user's shell
    // has another name and ends the climb at once.
    for (auto at = parent_and_name(pid); at && at->second == "sshd";
         at = parent_and_name(at->first))
      if (at->first == listener) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// The network under a shared connection goes dead: the host's side of it is stopped, so that
// its TCP still acknowledges and only ssh's own keepalive can tell. A call that waits on that
// connection is not held for minutes: the connection is given up within tens of seconds and the
// call goes on through a fresh one.
TEST_F(SshRemotePeerTest, ASharedConnectionWhoseHostStoppedAnsweringIsGivenUpSoon) {
  const LeftoverSsh cleanup{*sshd};
  ASSERT_TRUE(acp_run::run_ssh("vfix", "true", 10, true).has_value());
  const int master = sshd->master_pid("vfix");
  ASSERT_GT(master, 0);
  // Collected before the next call, so that only the processes behind the first connection are
  // stopped and the listener can still serve a new one.
  const auto serving = sshd_connection_processes(*sshd);
  ASSERT_FALSE(serving.empty());
  for (int pid : serving) ::kill(pid, SIGSTOP);
  // The keepalive needs about 30 seconds to give up the dead connection; 75 leaves room for that
  // and for connecting anew.
  const auto ran = acp_run::run_ssh("vfix", "echo fresh", 75, true);
  // SIGKILL also ends stopped processes. It is sent before the checks, so that a failing ASSERT
  // does not leave them behind.
  for (int pid : serving) ::kill(pid, SIGKILL);
  ASSERT_TRUE(ran.has_value()) << acp_run::ssh_error_text(ran.error());
  EXPECT_EQ(ran->out, "fresh\n") << ran->err;
  EXPECT_TRUE(ended(master));
  EXPECT_NE(sshd->master_pid("vfix"), master);
}

// The agent's ssh command shares the master through the sharing options: taken after that
// master hung, they lead to a fresh connection.
TEST_F(SshRemotePeerTest, SharingOptionsTakenAfterAMasterHungReachTheHost) {
  const LeftoverSsh cleanup{*sshd};
  ASSERT_TRUE(acp_run::run_ssh("vfix", "true", 10, true).has_value());
  const int master = sshd->master_pid("vfix");
  ASSERT_GT(master, 0);
  ASSERT_EQ(::kill(master, SIGSTOP), 0);
  // Built by hand and not through run_ssh, so the options function alone has to deal with the hung
  // master.
  core::process::Command cmd{"ssh", config_args()};
  cmd.args.insert(cmd.args.end(), kBatch.begin(), kBatch.end());
  ASSERT_TRUE(pty_host::push_control_master_options_if_usable(cmd.args, "vfix"));
  // The sum is worked out by the host's shell, so "agent-42" proves the command ran there and was
  // not merely echoed back.
  cmd.args.insert(cmd.args.end(), {"vfix", "echo agent-$((40+2))"});
  core::process::RunOptions options;
  // Waiting on the stopped master would last until this deadline and show as timed_out.
  options.deadline = std::chrono::seconds(10);
  const auto ran = core::process::run(cmd, options);
  ::kill(master, SIGKILL);
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->out, "agent-42\n") << ran->err;
}

// A watch whose master was killed starts one that answers, not one beside the old socket that
// no run can reach.
TEST_F(SshRemotePeerTest, AWatchAfterItsMasterWasKilledHasOneAgain) {
  const LeftoverSsh cleanup{*sshd};
  ASSERT_TRUE(acp_run::watch_start("vfix")->ok);
  const int master = sshd->master_pid("vfix");
  ASSERT_GT(master, 0);
  ASSERT_EQ(::kill(master, SIGKILL), 0);
  // kill returns before the process is gone. Without the wait, the new watch could still meet the
  // old master.
  ASSERT_TRUE(testing::eventually([&] { return ended(master); }));
  const auto again = acp_run::watch_start("vfix");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->watching) << core::records::to_json(*again).dump();
  EXPECT_TRUE(sshd->master_running("vfix"));
  acp_run::watch_stop("vfix");
  EXPECT_FALSE(sshd->master_running("vfix"));
  // Beyond the master not answering, no ssh process may be left on the control folder, neither a
  // second master nor a helper.
  EXPECT_EQ(sshd->ssh_processes_using_cm(), std::vector<int>{});
}

// The forward of a page lives in the master: once that is killed, the page is reached through
// a new forward, not the port of the dead one.
TEST_F(SshRemotePeerTest, ABrowserTunnelWhoseMasterDiedIsOpenedAgain) {
  const LeftoverSsh cleanup{*sshd};
  testing::FakeServerOptions options;
  options.routes = {{"routes", {{{"path", "/app"}, {"body", "the host's page\n"}}}}};
  testing::FakeServer server(options);
  const auto url = "http://localhost:" + std::to_string(server.port()) + "/app";
  // Gives an empty string when curl cannot be run, so the comparison fails with a message instead
  // of reading a missing result.
  const auto fetch = [](int port) {
    core::process::Command curl{
        "curl", {"-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(port) + "/app"}};
    const auto fetched = core::process::run(curl);
    return fetched ? fetched->out : std::string();
  };
  const auto first =
      core::records::to_json<nlohmann::json>(skills_browser::browser_prepare("vfix", url));
  ASSERT_EQ(first["ok"], true) << first.dump();
  ASSERT_EQ(fetch(first["localPort"]), "the host's page\n");
  const int master = sshd->master_pid("vfix");
  ASSERT_GT(master, 0);
  ASSERT_EQ(::kill(master, SIGKILL), 0);
  ASSERT_TRUE(testing::eventually([&] { return ended(master); }));
  // The same address as before: a remembered forward must be checked against its master, or this
  // would return a port nobody listens on.
  const auto again =
      core::records::to_json<nlohmann::json>(skills_browser::browser_prepare("vfix", url));
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The new port is not compared with the old one, as the same number may be free again; what
  // counts is that the page arrives.
  EXPECT_EQ(fetch(again["localPort"]), "the host's page\n") << again.dump();
}

TEST(RemoteSessionRows, TotalsTimesAndDecoding) {
  // Lines before the marker are skipped, as is the row of empty fields. In the first row %2F
  // becomes a slash, while %zz is not hex and stays as it is. The time is in milliseconds, so
  // 1700000000000 is 22:13:20 UTC on that day.
  const auto a = core::records::to_json<nlohmann::json>(
      fs_sessions::parse_session_rows("h",
                                      "noise\nVORREL_APP_SESS\nTOTAL\t35\ns1\t%2Fhome%2Fana%"
                                      "zz\t1700000000000\tT\n\t\t\t\ns2\tx\t0\t\n"));
  // The total is the host's own figure and may exceed the number of rows sent.
  EXPECT_EQ(a["total"], 35);
  ASSERT_EQ(a["sessions"].size(), 2u);
  EXPECT_EQ(a["sessions"][0]["cwd"], "/home/ana%zz");
  EXPECT_EQ(a["sessions"][0]["updatedAt"], "2023-11-14T22:13:20+00:00");
  // A time of 0 means unknown: the field is left out instead of showing 1970.
  EXPECT_FALSE(a["sessions"][1].contains("updatedAt"));
  const auto none =
      core::records::to_json<nlohmann::json>(fs_sessions::parse_session_rows("h", "s1\tx\t1\tT\n"));
  // Without the marker even a well-formed row is not trusted as output of the script.
  EXPECT_EQ(none["sessions"].size(), 0u);
  EXPECT_EQ(none["total"], 0);
}

TEST(RemotePaths, ResolveAndKinds) {
  // Slashes at the end of the root, doubled slashes and "." segments all vanish from the result.
  EXPECT_EQ(*fs_sessions::resolve_remote_path("/home/ana/proj/", "./src//main.rs"),
            "/home/ana/proj/src/main.rs");
  EXPECT_EQ(*fs_sessions::resolve_remote_path("/home/ana/proj", "."), "/home/ana/proj");
  // A relative root is refused, since it would depend on the folder the remote shell starts in.
  EXPECT_EQ(fs_sessions::resolve_remote_path("proj", "a").error(), "invalid remote project root");
  EXPECT_EQ(fs_sessions::resolve_remote_path("/p", "../notes").error(),
            "path escapes project root");
  // The extension is compared without regard to case. A name with no dot, with only a leading dot
  // or with nothing after the dot counts as plain text.
  for (const auto& [name, kind] :
       std::vector<std::pair<std::string, std::string>>{{"Makefile", "text"},
                                                        {".bashrc", "text"},
                                                        {"App.TSX", "code"},
                                                        {"data.jsonc", "json"},
                                                        {"a.MDX", "markdown"},
                                                        {"x.", "text"}})
    EXPECT_EQ(fs_sessions::file_kind_for_name(name), kind) << name;
  // The first marker decides: blank lines and indentation after it are skipped, and the value
  // behind the second marker is ignored.
  const std::string out = "banner\nVORREL_APP_READ\n\n  {\"a\":1}\nVORREL_APP_READ\n{\"a\":2}";
  EXPECT_EQ(fs_sessions::marker_json(out, "VORREL_APP_READ"), json({{"a", 1}}));
  EXPECT_EQ(fs_sessions::marker_json("VORREL_APP_READ\n  \n", "VORREL_APP_READ"), std::nullopt);
  // The first text after the marker must parse; a valid object on a later line does not make up
  // for it.
  EXPECT_EQ(fs_sessions::marker_json("VORREL_APP_READ\n{x\n{}", "VORREL_APP_READ"), std::nullopt);
}

}  // namespace
}  // namespace vorrel::ssh_remote
