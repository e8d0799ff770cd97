// Work started on a thread of its own may run on after the application has ended (a quit while a
// title is asked for, a download, a scan): such a thread either is joined before the application
// ends, or holds only what it owns, or reaches the application through its link, which the end
// cuts. Every thread start in the sources is on the reviewed list below with the way it holds;
// a new one, or one whose captures changed, fails here until it is reviewed. Coroutines, jobs
// of the blocking pool and timers run on the runtime, whose stop joins them before the states
// and the runtime go.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/results/connections.hpp"
#include "session_api/http_api.hpp"
#include "support/source_sites.hpp"
#include "support/standin_env.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using vorrel::testing::code_only;
using vorrel::testing::Literals;

// The calls that start a thread: a thread object made from a function, an asynchronous call, a
// named thread, a detached job.
const std::regex& starts_a_thread() {
  // Group 1 holds the character before the call, or nothing at the start of the text, and callers
  // add its length to the match position to land on the call itself. That character may not be a
  // word character, colon, dot or closing angle bracket, so a member call or a longer name is no
  // match. A thread type counts only when a round or curly bracket follows it, which keeps
  // std::thread::id and a plain declaration such as std::thread worker; out.
  static const std::regex pattern(
      R"((^|[^\w:.>])(core::)?(std::j?thread\s*[({]|std::async\s*\(|start_detached_thread\s*\(|)"
      R"(NamedThread::start\s*\())");
  return pattern;
}

// A start as the review names it: its call up to the body of its function (the captures
// included) or to the end of its arguments, white space collapsed. `code` has literals blanked
// and `text` keeps them, at the same places.
std::string site_key(const std::string& code, const std::string& text, std::size_t from) {
  // Brackets are counted in code, where those inside literals are blanked, and the key is copied
  // from text, so that a thread's name shows in it. One index serves both strings, which therefore
  // must have the same length.
  std::size_t end = from;
  int depth = 0;
  bool opened = false;
  for (; end < code.size(); ++end) {
    const char c = code[end];
    // A curly bracket normally opens the lambda's body and ends the key. The exception is the
    // first bracket after std::thread, 11 characters long, as in std::thread{[this] { ... }}:
    // there it opens the arguments and is counted like a round one.
    if (c == '{' && (opened || code.compare(from, 11, "std::thread") != 0)) break;
    if (c == ';') break;
    if (c == '(' || c == '[' || c == '{') ++depth, opened = true;
    if (c == ')' || c == ']' || c == '}') {
      // The decrement stands first so that it runs for each closing bracket, round or not. A round
      // one that brings the depth back to 0 ends the arguments and belongs to the key, as in
      // std::thread(forward, out, q). In start_detached_thread("job", [job]() mutable { the depth
      // goes 1, 2, 1, 2, 1, so the parameter list does not end the key and the body's bracket
      // does.
      if (--depth == 0 && c == ')') {
        ++end;
        break;
      }
    }
  }
  std::string key;
  bool space = false;
  for (std::size_t i = from; i < end; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A run of white space is only noted here and written once another character follows, so a
      // key has none at its ends. A line break right after an opening bracket still leaves one
      // space, which is why some reviewed keys have a space after their first bracket.
      space = !key.empty();
      continue;
    }
    if (space) key += ' ';
    space = false;
    key += c;
  }
  return key;
}

// Every start in the sources: "src/area/file.cpp: <key>".
std::multiset<std::string> thread_starts(const std::string& folder) {
  const auto root = vorrel::testing::source_dir();
  // The helpers themselves.
  const std::set<std::string> helpers{"src/core/thread.cpp", "src/core/thread.hpp"};
  // Two starts in one file with the same call and captures give the same key. Both are kept here,
  // but the review is asked only whether it contains a key, so a single entry answers for both.
  std::multiset<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    // Taken relative to the source root and not to folder, so the names begin with src/, as in the
    // helper list and the review.
    const auto name = fs::relative(entry.path(), root).string();
    if (helpers.contains(name)) continue;
    std::ifstream in(entry.path());
    std::stringstream read;
    read << in.rdbuf();
    const auto code = code_only(read.str());
    // A quick text search spares the pattern match for files that cannot hold a start; hread
    // without its first letter fits thread and NamedThread alike.
    if (code.find("hread") == std::string::npos && code.find("async") == std::string::npos)
      continue;
    const auto text = code_only(read.str(), Literals::kept);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), starts_a_thread());
         it != std::sregex_iterator(); ++it) {
      // For "x = std::async(" the match begins at the space, position 3, and group 1 is 1 long, so
      // the call is at 4.
      const auto at = static_cast<std::size_t>(it->position(0) + it->length(1));
      auto from = at;
      // The prefix is dropped so that a start gives the same key inside the core namespace, where
      // it can be left out, and outside it.
      if (code.compare(from, 6, "core::") == 0) from += 6;
      found.insert(name + ": " + site_key(code, text, from));
    }
  }
  return found;
}

// How each start holds what it uses past the application's end.
const std::map<std::string, std::string>& reviewed_starts() {
  // Each key must equal what site_key makes, to the space, and a key split over several literals
  // needs its space inside one of them. A changed capture therefore fails twice: the new key is
  // unreviewed and the old one is gone from the sources. The value is for people to read; the test
  // prints it and refuses only one that starts with left.
  static const std::map<std::string, std::string> starts{
      // Joined before the function that starts it returns (an asynchronous call's future waits
      // as it goes).
      {"src/extensions/cli_plugins.cpp: std::async(std::launch::async, []", "joined"},
      {"src/skins/wallpaper_sources.cpp: std::async(std::launch::async, probe, items[i].full_url)",
       "joined"},
      {"src/ssh_remote/skills_browser.cpp: std::async(std::launch::async, [host, command = "
       "shell_quote_root(*project), secs = limits.skills_secs]",
       "joined"},
      {"src/accounts/account_commands.cpp: std::async(std::launch::async, [id = a.id]", "joined"},
      {"src/accounts/status.cpp: std::async(std::launch::async, [t = *token]", "joined"},
      {"src/remote_im/account_commands.cpp: std::async(std::launch::async, [a, english, active = "
       "active_id && *active_id == a.id]",
       "joined"},
      {"src/app/lib.cpp: NamedThread::start(\"app-context\", kContextStackBytes, [&]", "joined"},
      {"src/remote_im/channels/weixin.cpp: NamedThread::start(\"weixin-poll\", "
       "core::kDefaultStackBytes, [&]",
       "joined"},
      {"src/remote_im/channels/workplace_common.cpp: NamedThread::start(\"im-socket-stop\", "
       "core::kDefaultStackBytes, [&]",
       "joined"},
      {"src/remote_im/channels/gateway_socket.cpp: std::thread([this]",
       "joined when its socket is closed"},
      {"src/session_api/http_api.cpp: NamedThread::start(\"session-api-\" + std::to_string(i), "
       "core::kDefaultStackBytes, [io = io_.get()]",
       "joined when its server stops"},
      {"src/core/runtime.cpp: std::thread([this]", "the runtime's own, joined by its stop"},
      {"src/core/runtime.cpp: std::thread([io = &lane->io, i]",
       "the runtime's own, joined by its stop"},
      {"src/core/runtime.cpp: start_detached_thread(\"runtime-stop\", [this, ended]",
       "the runtime's stop: a runtime whose stop outran the grace is never destroyed"},
      {"src/app/signals.cpp: NamedThread::start(\"quit-signals\", 256 * 1024, [&shell]",
       "joined before the shell goes"},
      // Reaches the application through its link, cut when the application ends.
      {"src/app/pending_quit.cpp: start_detached_thread(\"pending-quit\", [link = app.link(), gen]",
       "link"},
      {"src/media/editors.cpp: start_detached_thread(\"editors-scan\", [link]", "link"},
      {"src/session_manager/cli/session_title.cpp: start_detached_thread(\"session-title-refine\", "
       "[job = std::move(job)]() mutable",
       "link, and the manager held weakly"},
      {"src/voice/voice_realtime.cpp: NamedThread::start(\"voice-realtime\", 1 << 20, [run]",
       "link: the session ends once it is cut"},
      {"src/remote_im/bridge.cpp: start_detached_thread(\"remote-im-turn\", std::move(task))",
       "the engine reaches the application through the hooks, which hold its link"},
      {"src/remote_im/bridge.cpp: start_detached_thread(\"remote-im-pump\", [inbound, engine, "
       "finished]",
       "the engine reaches the application through the hooks, which hold its link"},
      {"src/remote_im/turn_records.cpp: start_detached_thread(\"remote-im-interrupted\", [engine, "
       "left = std::move(left)]",
       "the engine reaches the application through the hooks, which hold its link"},
      {"src/side_browser/bridge.cpp: start_detached_thread(\"sbdl-proto\", [link, request, "
       "respond]",
       "link: the save dialog is asked for under it and waited for outside it, cancelled once "
       "it is cut"},
      {"src/side_browser/jobs.cpp: start_detached_thread(\"sbdl-blob-pull\", [link, label, id, "
       "b64_len, name, key]",
       "link: the save dialog is asked for under it and waited for outside it, cancelled once "
       "it is cut"},
      {"src/side_browser/jobs.cpp: start_detached_thread(\"sbdl-http-dl\", [link, job, key]",
       "link: the save dialog is asked for under it and waited for outside it, the transfer "
       "cancelled and its part file removed once it is cut"},
      {"src/session_api/send_step.cpp: start_detached_thread(\"session-api-connect\", [this]",
       "the kept threads live for the process; their road and the context's window and event "
       "hooks hold the application's link"},
      // Holds only what it owns (shared or copied), or what lives as long as the process.
      {"src/extensions/mcp_auth.cpp: start_detached_thread(\"mcp-auth-refresh\", [host = *host, "
       "refresh]",
       "owns"},
      {"src/pty_host/sessions.cpp: NamedThread::start( \"pty-child-\" + id, "
       "core::kDefaultStackBytes, [child = *pid, p = exit_promise]",
       "owns"},
      {"src/pty_host/sessions.cpp: NamedThread::start( \"pty-read-\" + id, "
       "core::kDefaultStackBytes, [r = std::make_shared<Fd>(std::move(reader)), exit_code, id, "
       "link = emitter.link()]",
       "owns, and the emitter's link"},
      {"src/projects/project_list.cpp: start_detached_thread(\"project-reveal\", [held]", "owns"},
      {"src/platform/dialogs.cpp: start_detached_thread(\"reveal-export\", [cmd]", "owns"},
      {"src/platform/opener.cpp: start_detached_thread(\"opener-reap\", [held]", "owns"},
      {"src/platform/shell.cpp: start_detached_thread(\"exit-without-loop\", [this, status, done]",
       "the process ends within the grace, the shell still there"},
      {"src/platform/glib/desktop_bus.cpp: std::thread([this]", "the bus lives for the process"},
      {"src/app/lib.cpp: start_detached_thread(\"serve-leftover\", []", "owns"},
      {"src/media/editors.cpp: start_detached_thread(\"editor-reaper\", [shared]", "owns"},
      {"src/media/media_protocol.cpp: NamedThread::start(name, core::kDefaultStackBytes, "
       "[created]",
       "the pool lives for the process"},
      {"src/media/media_protocol.cpp: start_detached_thread(\"media-proto-fallback\", [shared]",
       "owns"},
      {"src/media/media_protocol.cpp: start_detached_thread( \"media-proto-busy\", [responder]",
       "owns"},
      {"src/acp_client/session_open.cpp: std::thread([done, build = "
       "hooks.build_session_mcp_servers, cwd]",
       "owns: the builder wired by the application captures nothing"},
      {"src/models/relay.cpp: start_detached_thread(\"relay-request\", job)", "owns"},
      {"src/models/relay.cpp: start_detached_thread(fmt::format(\"relay-proxy-{}\", i), [relay = "
       "g_relay]",
       "the relay lives for the process"},
      {"src/session_api/deadlines.cpp: start_detached_thread(\"session-api-deadlines\", [&w]",
       "the watch lives for the process"},
      {"src/store/commit_log.cpp: start_detached_thread(\"store-commit\", [&log]",
       "the log lives for the process"},
      {"src/agent_options/headless_run.cpp: start_detached_thread(is_out ? \"headless-stdout\" : "
       "\"headless-stderr\", [streams, fd, is_out]",
       "owns: the run's sink is called only until the run answers"},
      {"src/mirror/host.cpp: std::thread([info = t.docker]", "owns"},
      {"src/mirror/tunnel.cpp: std::thread([child]", "owns"},
      {"src/mirror/tunnel.cpp: std::thread(forward_lines, out, q)", "owns"},
      {"src/mirror/tunnel.cpp: std::thread(forward_lines, err, q)", "owns"},
      {"src/mirror/tunnel.cpp: std::thread([child = handle.child]", "owns"},
      {"src/session_manager/cli/session_title.cpp: start_detached_thread( \"session-title-cli\", "
       "[generator, message = job.first_message, sender]()",
       "owns: the generator holds the language resolver alone"},
      {"src/session_manager/registry/runtime_snapshot.cpp: start_detached_thread( "
       "\"export-snapshot\", [manager, promise, look = std::move(look)]",
       "owns a share of the manager"},
      {"src/agent_cli/cli_exec.cpp: std::thread([owned]", "owns"},
      {"src/diagnostics/session_bundle.cpp: start_detached_thread( \"session-bundle-pack\", "
       "[packing, id, snapshot, running = std::move(running)]",
       "owns, and the quit waits for it"},
      {"src/diagnostics/support_archive.cpp: start_detached_thread(\"support-cli-probe\", [done, "
       "manual_path, running]",
       "owns, and the quit waits for it"},
      {"src/core/logging.cpp: NamedThread::start(\"log-writer\", core::kDefaultStackBytes, "
       "[writer]",
       "the log writer lives for the process"},
      {"src/remote_im/bridge.cpp: start_detached_thread(\"remote-im-\" + run.channel, [run = "
       "std::move(run)]() mutable",
       "owns"},
      {"src/remote_im/bridge.cpp: start_detached_thread(\"remote-im-watchdog\", [state]",
       "owns a share of the bridge's state, and is stopped at the exit"},
      {"src/remote_im/bridge.cpp: start_detached_thread(\"remote-im-autostart\", [state]",
       "owns a share of the bridge's state"},
      {"src/remote_im/channels/wecom.cpp: start_detached_thread( \"wecom-warm-up\", [url = "
       "hosts::base(\"WECOM\") + \"/cgi-bin/gettoken?corpid=\" + *corp + \"&corpsecret=\" + "
       "*secret]",
       "owns"},
      {"src/mcp_oauth/callback.cpp: start_detached_thread(\"mcp-oauth-drain\", [server]", "owns"},
      {"src/mcp_oauth/flow.cpp: start_detached_thread(\"mcp-oauth-callback\", [shared]", "owns"},
  };
  return starts;
}

TEST(OutlivingWork, EveryThreadStartIsReviewedForHowItOutlivesTheApplication) {
  const auto found = thread_starts("src");
  std::string unreviewed;
  // All unreviewed keys are gathered first, so one run names them all in place of stopping at the
  // first.
  for (const auto& site : found)
    if (!reviewed_starts().contains(site)) unreviewed += "  " + site + "\n";
  EXPECT_TRUE(unreviewed.empty())
      << "a thread start that may outlive the application: join it before the application ends, "
         "let it hold only what it owns, or hand it the application's link (App::link), then "
         "add it to the review with the way it holds:\n"
      << unreviewed;
  std::string gone;
  // The reverse check keeps the list from holding dead entries, under which a start removed today
  // and put back later would pass without a new review.
  for (const auto& [site, how] : reviewed_starts())
    if (!found.contains(site)) gone += "  " + site + " (" + how + ")\n";
  EXPECT_TRUE(gone.empty()) << "no longer in the sources:\n" << gone;
  // A start reviewed as not yet mended is no way of holding.
  for (const auto& [site, how] : reviewed_starts())
    EXPECT_FALSE(how.starts_with("left")) << site << ": " << how;
}

TEST(OutlivingWork, TheScanSeesEveryWayOfStartingAThread) {
  // Beyond each form of start, the rows cover the look-alikes: std::thread::id, a thread declared
  // without a function, a start inside a comment, and names that merely resemble a helper's.
  struct Case {
    const char* code;
    const char* key;  // empty: not a start
  } cases[] = {
      {"core::start_detached_thread(\"job\", [app] { run(app); });",
       "start_detached_thread(\"job\", [app]"},
      {"std::thread([this] {\n  loop();\n}).detach();", "std::thread([this]"},
      {"std::thread(forward, out, q).detach();", "std::thread(forward, out, q)"},
      {"auto f = std::async(std::launch::async, [&app] { return 1; });",
       "std::async(std::launch::async, [&app]"},
      {"auto t = core::NamedThread::start(\n  \"n-{}\", 1,\n  [a = f(x)] { });",
       "NamedThread::start( \"n-{}\", 1, [a = f(x)]"},
      {"std::thread::id owner; std::thread worker; // std::thread([app] {})", ""},
      {"bool start_detached_thread_soon(); x.std_async(1);", ""},
  };
  // The steps repeat those of thread_starts on a short text, the change of position included; a
  // change to one has to be made in both.
  for (const auto& c : cases) {
    const std::string raw(c.code);
    const auto code = code_only(raw);
    // The NamedThread row shows why two copies are needed: its name holds {}, which would end the
    // key early if the brackets were counted in text, while the expected key still spells the name
    // out.
    const auto text = code_only(raw, Literals::kept);
    std::smatch m;
    // A key whose first character is the terminating zero is empty: the pattern must find nothing
    // in the row.
    if (!*c.key) {
      EXPECT_FALSE(std::regex_search(code, m, starts_a_thread())) << c.code;
      continue;
    }
    // The match refers into code, so that string has to live as long as m is read; the assert
    // stops the test before an empty match is used.
    ASSERT_TRUE(std::regex_search(code, m, starts_a_thread())) << c.code;
    auto from = static_cast<std::size_t>(m.position(0) + m.length(1));
    if (code.compare(from, 6, "core::") == 0) from += 6;
    EXPECT_EQ(site_key(code, text, from), c.key) << c.code;
  }
}

// The link's promise to what holds it: lent while the application runs, and never once it has
// ended, whether ended on purpose or destroyed.
TEST(OutlivingWork, TheLinkLendsTheApplicationOnlyUntilItEnds) {
  // App is built from these three, so they are declared first and go after it on both passes.
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1, .lanes = 0}};
  core::StateRegistry states;
  core::Emitter emitter;
  // The first pass ends the application and keeps the object, the second destroys it without
  // calling end itself. The first shows that end alone cuts the link, the second that a link may
  // outlive the object.
  for (const bool destroyed : {false, true}) {
    auto app = std::make_unique<App>(runtime, states, emitter);
    const auto link = app->link();
    App* lent = nullptr;
    EXPECT_TRUE(link->with([&](App& a) { lent = &a; }));
    EXPECT_EQ(lent, app.get());
    if (destroyed)
      app.reset();
    else
      app->end();
    // Cleared so that the check below proves the function was not run, beyond what with answers.
    lent = nullptr;
    EXPECT_FALSE(link->with([&](App& a) { lent = &a; })) << destroyed;
    EXPECT_EQ(lent, nullptr);
    EXPECT_FALSE(link->alive());
  }
}

// The session API's threads are kept for the process; what they announce reaches the
// application's events only while it runs.
TEST(OutlivingWork, TheSessionApiAnnouncesNothingOnceTheApplicationEnded) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1, .lanes = 0}};
  core::StateRegistry states;
  core::Emitter emitter;
  int seen = 0;
  // Counts this one event by name, so others the context may send do not disturb the number.
  emitter.subscribe([&](const core::Event& e) {
    if (e.name == core::events::kSendQueueTaken.name) ++seen;
  });
  auto app = std::make_unique<App>(runtime, states, emitter);
  const auto context = session_api::app_context(*app);
  const auto announce = [&] {
    context->emit_with_mirror(
        core::event_payload(core::events::kSendQueueTaken, {.session_id = "s", .item_id = "i"}));
  };
  // This first call proves the road from context to subscriber works; without it, the silence
  // after the end would prove nothing. The count is read with no wait, so delivery has to happen
  // within the call.
  announce();
  EXPECT_EQ(seen, 1);
  // The object and the emitter both still exist after this, with the subscriber in place, so the
  // count stays at 1 because the application has ended and not because nobody listens.
  app->end();
  announce();
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace vorrel
