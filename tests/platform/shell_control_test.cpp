// The headless shell driven through its control channel: invoke and reply, events, window close
// with and without a tray icon, tray and menu items, deep links, a second launch, the quit.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/headless_app.hpp"
#include "settings/file.hpp"
#include "store/store_fixture.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/host_log.hpp"
#include "support/proc_files.hpp"
#include "support/socket_path.hpp"

namespace vorrel::shell_control_test {
namespace {

// "exit N" or "signal N", so that a crash on the way out names its signal.
std::string how_it_ended(const std::pair<std::optional<int>, std::optional<int>>& status) {
  // At most one half of the pair is used: {0, none} gives "exit 0", {none, 11} gives "signal 11",
  // and a pair with neither gives "signal ?" instead of reading an empty optional.
  if (status.first) return "exit " + std::to_string(*status.first);
  return "signal " + (status.second ? std::to_string(*status.second) : std::string("?"));
}

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The test's end of the control socket: one JSON value per line in each direction, read with
// blocking calls and no time limit, so an answer that does not come holds the test up rather than
// failing it. Lines with an "event" member are events; the others are answers. The object owns its
// descriptor until it is destroyed.
class Control {
 public:
  explicit Control(const fs::path& path) {
    // The app has only just been spawned and may not listen yet, so the connect is tried up to 500
    // times with 20 ms between, about 10 s in all. Each try takes a new socket, because the state
    // of one whose connect failed is unspecified. If none succeeds, fd_ stays -1 and connected()
    // reports it.
    for (int i = 0; i < 500 && fd_ < 0; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // Copies at most one byte less than the field holds; with the zeroed struct that leaves the
      // path terminated. A longer path would be cut short, so the socket must have a short one.
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        fd_ = fd;
      else {
        ::close(fd);
        ::usleep(20'000);
      }
    }
  }
  ~Control() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void send(const Json& j) { send_raw(j.dump() + "\n"); }
  void send_raw(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error, where SIGPIPE would end
      // the whole test program. One send may take only part of a line, which matters for the lines
      // of a megabyte and more.
      auto n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the peer closed
      sent += static_cast<std::size_t>(n);
    }
  }
  // The answer to one raw line (events seen meanwhile are kept); empty when the peer closed.
  Json call_raw(const std::string& line) {
    // Takes the next line that is no event as the answer, without comparing ids, since a malformed
    // request may have no id to compare. It therefore needs a connection with no other answer
    // outstanding.
    send_raw(line + "\n");
    for (;;) {
      auto j = next();
      if (j.empty() || !j.contains("event")) return j;
      events.push_back(j);
    }
  }
  // The next line; an empty object when the peer closed.
  Json next() {
    for (;;) {
      // One read can bring several lines or part of one. With {"id":1}, a newline and {"ev in the
      // buffer, the first line is returned and {"ev stays in buffer_ until a later read completes
      // it.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(line);
      }
      char chunk[4096];
      auto n = ::read(fd_, chunk, sizeof chunk);
      // End of stream and a read error both come out as the empty object, which the callers test
      // with empty(). An unfinished line left in the buffer is not returned.
      if (n <= 0) return Json::object();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Sends a request and returns its answer; events seen meanwhile are kept.
  Json call(Json request) {
    // Replaces any id the caller gave. Counting starts at 1 for each connection, so the first call
    // on a new Control carries id 1.
    request["id"] = ++id_;
    send(request);
    for (;;) {
      auto j = next();
      if (j.empty()) return j;
      // An answer with another id is dropped. This is how the leftover answer of a request sent by
      // hand, such as the second line of a raw call, does not get mistaken for this one.
      if (j.contains("event"))
        events.push_back(j);
      else if (j.value("id", 0) == id_)
        return j;
    }
  }
  // Waits for an event of that name (also among the ones already seen).
  Json event(const std::string& name) {
    // An event may arrive before the answer of the request that caused it, in which case call()
    // has already put it in the list. The oldest match is taken out, so that waiting twice for the
    // same name needs two events.
    for (auto it = events.begin(); it != events.end(); ++it)
      if ((*it)["event"] == name) {
        auto e = *it;
        events.erase(it);
        return e;
      }
    for (;;) {
      // Events of other names are kept for later waits, but an answer read here is lost, so no
      // request whose answer matters may be outstanding.
      auto j = next();
      if (j.empty()) return j;
      if (j.contains("event") && j["event"] == name) return j;
      if (j.contains("event")) events.push_back(j);
    }
  }
  std::vector<Json> events;

 private:
  int fd_ = -1;
  int id_ = 0;
  std::string buffer_;
};

// Each test runs the app as a child process on a data root of its own and talks to it through a
// Control. Where a test ends the app with SIGTERM, it also checks the exit status, so a crash
// during shutdown fails it.
class ShellControlTest : public store::testing::DataRootTest {
 protected:
  fs::path socket_path() const { return testing::socket_path_in(root(), "control.sock"); }

  // A fresh installation quits on close; these tests want the window hidden to the tray.
  void close_to_tray() {
    // Must be called before start(), so that the file is in place when the app runs. The ASSERT
    // leaves only this helper, not the test that called it.
    auto settings = store::AppSettings::defaults();
    settings.close_to_tray = true;
    ASSERT_TRUE(store::save_settings(settings));
  }

  // Starts the app on the fixture's root and socket. The caller's variables are appended to the
  // fixture's own, so a test names only what differs, such as VORREL_HEADLESS_TRAY. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  core::process::Child start(
      std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
      std::vector<std::string> args = {"--shell=headless"}) {
    std::vector<std::pair<std::string, std::optional<std::string>>> all = {
        {"VORREL_APP_HOME", root().string()},
        {"VORREL_CONTROL_SOCKET", socket_path().string()},
        {"XDG_CONFIG_HOME", (root() / "config").string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    auto child = vorrel::testing::spawn_app(std::move(args), std::move(all));
    EXPECT_TRUE(child) << child.error();
    return std::move(child).value();
  }

  // Reads the file again at each call, so two calls in one expression can see two states of it.
  Json record() { return *core::json::parse(read_file(root() / "logs" / "host_runtime.json")); }

  static Json main_window(Control& c) {
    // Each lookup is a new query, so it shows the window as it is after the requests before it.
    // Without a main window the result is null, whose members compare unequal to true, false or a
    // number, so the caller's check fails instead of throwing.
    const auto answer = c.call({{"query", "windows"}});
    for (const auto& w : answer["result"])
      if (w["label"] == "main") return w;
    return nullptr;
  }
};

TEST_F(ShellControlTest, InvokeAnswersResultsAndTheFailureTextsOfTheTable) {
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  // Only the user reaches the channel, and its making leaves nothing beside it.
  struct stat st {};
  // lstat looks at the entry itself, so a link that leads to a socket would not pass. The mask in
  // the mode check drops the file type bits and leaves the permissions.
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : fs::directory_iterator(root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".vorrel-")) << e.path();
  // The whole answer is compared, so an additional member would fail this too. The id is 1 because
  // this is the connection's first call.
  EXPECT_EQ(c.call({{"invoke", "is_updater_plugin_enabled"}}),
            (Json{{"id", 1}, {"ok", true}, {"result", true}}));
  // An unknown command and a known one that pages may not use are refused with different texts.
  // The refused exit asks for code 3, while the process runs on and ends with 0 at the end of the
  // test.
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"invoke", "no_such_command"}}, "Command no_such_command not found"},
      {{{"invoke", "plugin:process|exit"}, {"args", {{"code", 3}}}},
       "Command plugin:process|exit not allowed by ACL"},
      {{{"invoke", "plugin:window|hide"}}, "Command plugin:window|hide not allowed by ACL"},
  };
  for (const auto& k : cases) {
    auto answer = c.call(k.request);
    EXPECT_EQ(answer["ok"], false) << k.request;
    EXPECT_EQ(answer["error"], k.error) << k.request;
  }
  // The emitted event comes back on this same connection. Whether it arrives before or after the
  // answer does not matter, since call() keeps it and event() looks there first.
  auto emitted = c.call(
      {{"invoke", "plugin:event|emit"},
       {"args", {{"event", "vorrel://appearance-changed"}, {"payload", {{"origin", "main"}}}}}});
  EXPECT_EQ(emitted["ok"], true);
  EXPECT_EQ(c.event("vorrel://appearance-changed")["payload"], (Json{{"origin", "main"}}));
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path()))) << "the socket goes with the host";
}

TEST_F(ShellControlTest, TrayItemsShowTheWindowAndEmitTheirEvents) {
  close_to_tray();
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  // Closing hides the window only if there is a tray icon to bring it back, so the icon is checked
  // before the close.
  ASSERT_EQ(c.call({{"query", "tray"}})["result"]["exists"], true);
  ASSERT_EQ(c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}})["ok"],
            true);
  EXPECT_EQ(main_window(c)["visible"], false) << "hidden to the tray";

  // The two settings items emit the same event and differ only in the payload: a section for the
  // account, an empty object for the general one, which is not equal to null. A session item
  // carries its id after the prefix, so "session:abc-1" gives the sessionId "abc-1".
  struct Case {
    std::string item, event;
    Json payload;
  } cases[] = {
      {"new_chat", "tray://new-chat", nullptr},
      {"more_doctor", "tray://open-doctor", nullptr},
      {"more_account", "tray://open-settings", {{"section", "account"}}},
      {"more_settings", "tray://open-settings", Json::object()},
      {"session:abc-1", "tray://open-session", {{"sessionId", "abc-1"}}},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(c.call({{"inject", "tray_menu"}, {"item", k.item}})["ok"], true);
    EXPECT_EQ(c.event(k.event)["payload"], k.payload) << k.item;
  }
  // Checked once after the loop: the window hidden above has been shown again by the items, though
  // this does not tell by which of them.
  EXPECT_EQ(main_window(c)["visible"], true);

  // Hides the window again, so that both tray icon checks start from a hidden one.
  c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  c.call({{"inject", "tray_icon"}, {"kind", "click"}});
  EXPECT_EQ(main_window(c)["visible"], false) << "a single click does not show the window";
  c.call({{"inject", "tray_icon"}, {"kind", "double_click"}});
  EXPECT_EQ(main_window(c)["visible"], true);

  // The menu's close item targets the focused main window.
  c.call({{"inject", "app_menu"}, {"item", "close-tab-or-window"}});
  EXPECT_EQ(c.event("app://close-tab-or-window")["payload"], nullptr);
  // The item only emits its event; the window itself is still there, and closing is left to the
  // page.
  EXPECT_EQ(c.call({{"query", "windows"}})["result"].size(), 1u);

  // Deep links reaching the running app announce a skin import to every page, which takes it.
  c.call({{"inject", "deep_link"},
          {"urls", {"vorrel://skin/import?url=https%3A%2F%2Fx%2Fa.vorrelskin"}}});
  auto pending = c.event("skin://import-pending");
  EXPECT_FALSE(pending.contains("target"));
  EXPECT_EQ(pending["payload"], nullptr);
  EXPECT_EQ(c.call({{"invoke", "skin_import_take_pending"}})["result"],
            (Json{{"kind", "url"}, {"href", "https://x/a.vorrelskin"}}));

  // Tray quit: the front end is told; an unanswered request ends the host after the grace time.
  c.call({{"inject", "tray_menu"}, {"item", "quit"}});
  EXPECT_EQ(c.event("app://close-requested")["payload"], nullptr);
  // Nothing here answers the close request, so the exit comes from the host's own grace time. The
  // code is an optional: after an end by signal it is empty and unequal to 0. The record is read
  // after the exit, so it holds the final state.
  auto [code, sig] = app.wait();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(record()["shutdown"].get<bool>());
}

TEST_F(ShellControlTest, WithoutATrayIconClosingAsksTheFrontEndAndASecondCloseQuitsAtOnce) {
  auto app = start({{"VORREL_HEADLESS_TRAY", "0"}});
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.call({{"query", "tray"}})["result"]["exists"], false);
  // The first close leaves the window visible and sends the front end a request. That request is
  // still unanswered when the second close arrives, and this is what makes the second one a quit.
  c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  EXPECT_EQ(c.event("app://close-requested")["payload"], nullptr);
  EXPECT_EQ(main_window(c)["visible"], true) << "the window is not hidden to a missing tray";
  // send() rather than call(), as the host may be gone before it answers and the test needs only
  // the exit.
  c.send({{"id", 99}, {"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  auto [code, sig] = app.wait();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(record()["shutdown"].get<bool>());
}

TEST_F(ShellControlTest, ASecondLaunchIsRelayedAndTouchesNoRecord) {
  close_to_tray();
  auto first = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  // The window has to be hidden at this point, or the check that the second launch brings it
  // forward would prove nothing.
  ASSERT_EQ(main_window(c)["visible"], false);
  // The first instance's own upkeep stamps a heartbeat as soon as it runs (then every 30 s): the
  // record is compared from after that stamp.
  (void)vorrel::testing::eventually(
      [&] { return record()["heartbeatAt"] != record()["startedAt"]; });
  // The result of the wait is ignored because this check repeats the condition and prints both
  // values when it fails.
  ASSERT_NE(record()["heartbeatAt"], record()["startedAt"]) << "the first heartbeat";
  // The whole text is kept, so any rewrite by the second launch shows, even of a field not named
  // here. The comparison has to come before the next heartbeat, 30 s after the first.
  const auto before = read_file(root() / "logs" / "host_runtime.json");

  // With no variables of its own the second launch gets the same data root as the first, which
  // makes it a second instance. The test does not create the file it names; the path is handed on
  // as text and comes back unchanged from the first instance.
  auto second = start({}, {"--shell=headless", "/tmp/theme.vorrelskin"});
  EXPECT_EQ(how_it_ended(second.wait()), "exit 0");
  EXPECT_EQ(c.event("skin://import-pending")["payload"], nullptr);
  EXPECT_EQ(c.call({{"invoke", "skin_import_take_pending"}})["result"],
            (Json{{"kind", "file"}, {"path", "/tmp/theme.vorrelskin"}}));
  auto windows = c.call({{"query", "windows"}})["result"];
  ASSERT_EQ(windows.size(), 1u) << "no second window";
  EXPECT_EQ(windows[0]["visible"], true) << "the main window comes forward";
  // The pid in the record is still the first one's: the second launch ended with status 0 without
  // registering itself.
  EXPECT_EQ(record()["pid"], first.pid());
  EXPECT_EQ(read_file(root() / "logs" / "host_runtime.json"), before);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(first)), "exit 0");
}

std::string deep(std::size_t levels) {
  // deep(2) is "[[]]". The brackets are balanced, so the nesting is the only thing wrong with such
  // a value.
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(ShellControlTest, MalformedRequestsAreAnsweredByFieldAndTheConnectionStaysUsable) {
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  // The lines are written out as text because call() would replace their ids, and some of them are
  // no JSON object at all. The nesting cases lie on both ends: 257 arrays within the request's
  // object are just over the limit of 256, 90000 are far beyond it.
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {R"({"id":1,"invoke":"settings_get","window":123})", "\"window\" must be a string"},
      {R"({"id":2,"invoke":"settings_get","window":{"label":"main"}})",
       "\"window\" must be a string"},
      {R"({"id":3,"invoke":5})", "\"invoke\" must name a command"},
      {R"({"id":4,"inject":"window","label":5,"kind":"resized"})", "\"label\" must be a string"},
      {R"({"id":5,"inject":"window","kind":["resized"]})", "\"kind\" must be a string"},
      {R"({"id":6,"inject":"window","kind":"resized","width":"wide"})",
       "\"width\" must be a number"},
      {R"({"id":7,"inject":"window","kind":"moved","y":{}})", "\"y\" must be a number"},
      {R"({"id":8,"inject":"window","kind":"focused","focused":"yes"})",
       "\"focused\" must be true or false"},
      {R"({"id":9,"inject":"second_instance","args":"x"})", "\"args\" must be a list of strings"},
      {R"({"id":10,"inject":"second_instance","args":[1]})", "\"args\" must be a list of strings"},
      {R"({"id":11,"inject":"second_instance","args":[],"cwd":3})", "\"cwd\" must be a string"},
      {R"({"id":12,"inject":"tray_icon","kind":5})", "\"kind\" must be a string"},
      {R"({"id":13,"inject":"tray_icon","kind":"wave"})", "unknown tray icon event kind: wave"},
      {R"({"id":14,"inject":"tray_menu","item":false})", "\"item\" must be a string"},
      {R"({"id":15,"inject":7})", "\"inject\" must be a string"},
      {R"({"id":16,"query":["windows"]})", "\"query\" must be a string"},
      {R"({"id":17,"invoke":"settings_get","args":)" + deep(90000) + "}",
       "JSON nesting deeper than 256 levels"},
      {R"({"id":18,"inject":"deep_link","urls":)" + deep(257) + "}",
       "JSON nesting deeper than 256 levels"},
      {R"({"id":19,"inject":"deep_link","urls":["vorrel://a",7]})",
       "\"urls\" must be a list of strings"},
      {"not json", "request is not valid JSON"},
      {"[]", "request is not a JSON object"},
  };
  for (const auto& k : cases) {
    auto answer = c.call_raw(k.line);
    ASSERT_FALSE(answer.empty()) << "the connection ended on " << k.line.substr(0, 80);
    EXPECT_EQ(answer["ok"], false) << k.line.substr(0, 80);
    // The expected text only has to occur in the error, which may say more around it. The line is
    // cut to 80 characters in the messages because one of the cases is about 180,000 long.
    EXPECT_NE(answer.value("error", "").find(k.error), std::string::npos)
        << k.line.substr(0, 80) << " -> " << answer;
  }
  EXPECT_EQ(c.call({{"invoke", "plugin:app|shell_version"}})["result"], "1.0.0");
  EXPECT_EQ(main_window(c)["label"], "main") << "the same connection still answers";

  // A long line that is no JSON is answered with a short refusal; the connection goes on (a
  // line over the channel's limit is refused the same way: see the payload limit tests).
  auto big = c.call_raw(std::string(17 * 1024 * 1024, 'x'));
  ASSERT_FALSE(big.empty()) << "the connection ended on a long line";
  EXPECT_NE(big.value("error", "").find("request is not valid JSON"), std::string::npos) << big;
  // The line sent has 17 * 1024 * 1024 = 17,825,792 characters, so an answer below 1024 bytes can
  // hold next to nothing of it.
  EXPECT_LT(big.dump().size(), 1024u) << "the refusal does not quote the line";
  EXPECT_EQ(main_window(c)["label"], "main");
  // try_wait() gives nothing while the child runs. The second connection is opened with the first
  // still open, so the channel has to serve both.
  EXPECT_FALSE(app.try_wait()) << "the process lives";
  Control again(socket_path());
  ASSERT_TRUE(again.connected());
  EXPECT_EQ(main_window(again)["label"], "main");
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
}

// Every request of the channel with 1 MB in each of its texts: each is answered, and a refusal
// quotes a few dozen characters of what it refuses. An empty line is answered as well.
TEST_F(ShellControlTest, EveryRequestHandedAMegabyteIsAnsweredShortly) {
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  // 1 << 20 is 1,048,576 characters.
  const std::string big(1 << 20, 'x');
  // Each request and the fields of it that take a text.
  const std::vector<std::pair<Json, std::vector<std::string>>> requests = {
      {{{"invoke", "settings_get"}}, {"invoke", "window"}},
      {{{"invoke", "plugin:window|title"}}, {"invoke", "window"}},
      {{{"invoke", "session_messages"}, {"args", {{"id", "s1"}}}}, {"/args/id"}},
      {{{"inject", "window"}, {"kind", "resized"}}, {"inject", "label", "kind"}},
      {{{"inject", "tray_icon"}, {"kind", "click"}}, {"kind", "button"}},
      {{{"inject", "tray_menu"}, {"item", "x"}}, {"item"}},
      {{{"inject", "second_instance"}, {"args", Json::array()}, {"cwd", "x"}}, {"cwd"}},
      {{{"inject", "webview_title"}, {"label", "x"}, {"title", "t"}}, {"label", "title"}},
      {{{"inject", "webview_cookie"}, {"label", "x"}}, {"label", "name", "value", "domain"}},
      {{{"inject", "sbdl"}, {"label", "x"}}, {"label", "method", "uri", "body"}},
      {{{"query", "windows"}}, {"query"}},
      {{{"query", "webview_init_scripts"}, {"label", "x"}}, {"label"}},
  };
  // One field at a time is made long on a fresh copy of the request, so the others keep their
  // short values and the message of a failure names the field at fault.
  for (const auto& [request, texts] : requests)
    for (const auto& text : texts) {
      Json r = request;
      // A name with a leading slash is a JSON pointer: "/args/id" reaches the id within args,
      // where a plain lookup would add a top-level member called "/args/id".
      if (text.starts_with('/'))
        r[Json::json_pointer(text)] = big;
      else
        r[text] = big;
      const auto answer = c.call(r);
      ASSERT_FALSE(answer.empty()) << "the connection ended on " << text << " of " << request;
      // Only refusals are bound to a length. A request that accepts the long text passes as long
      // as it is answered.
      if (answer["ok"] == false) {
        EXPECT_LT(answer.dump().size(), 1024u)
            << text << " of " << request << ": " << answer.dump().substr(0, 300);
      }
    }
  // The empty line's answer comes first, before that of the query after it.
  const auto empty = c.call_raw("\n" + Json{{"id", 999}, {"query", "windows"}}.dump());
  // The raw call sent two lines and returned the answer to the first, the empty one, which has a
  // null id. Its error is compared with itself, so the wording is left open but no further member
  // may appear. The answer with id 999 is still unread and is skipped by the call below.
  EXPECT_EQ(empty, (Json{{"id", nullptr}, {"ok", false}, {"error", empty.value("error", "")}}))
      << "an empty line is answered";
  EXPECT_EQ(main_window(c)["label"], "main") << "the same connection still answers";
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
}

TEST_F(ShellControlTest, ClosedControlConnectionsGiveTheirDescriptorsBackAtOnce) {
  auto app = start();
  {
    // One connection is made, used and closed before counting, so that whatever the app opens
    // once, at its first request, is already part of the starting count.
    Control warm(socket_path());
    ASSERT_TRUE(warm.connected());
    main_window(warm);
  }
  const auto start_count =
      testing::settled_descriptor_count(app.pid(), 0, std::chrono::milliseconds(500));
  // Each pass closes its connection at the end of the loop body. Were one descriptor kept per
  // connection, the count would end about 100 above the start.
  for (int i = 0; i < 100; ++i) {
    Control c(socket_path());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.call({{"invoke", "plugin:app|shell_version"}})["ok"], true);
  }
  EXPECT_LE(testing::settled_descriptor_count(app.pid(), start_count, std::chrono::seconds(3)),
            start_count)
      << "no event was delivered meanwhile, yet every closed connection is gone";
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
}

TEST_F(ShellControlTest, ShellGrantsVersionQueryZoomAndNoWindowShow) {
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.call({{"invoke", "plugin:app|shell_version"}})["result"], "1.0.0");
  EXPECT_EQ(c.call({{"invoke", "plugin:app|app_show"}})["error"],
            "Command plugin:app|app_show not allowed by ACL");
  auto zoom = c.call({{"invoke", "plugin:webview|set_webview_zoom"}, {"args", {{"value", 1.5}}}});
  EXPECT_EQ(zoom["ok"], true) << zoom;
  EXPECT_EQ(main_window(c)["zoom"], 1.5);
  // The earlier zoom of 1.5 must survive the refused one. It differs from an unscaled 1.0, so a
  // reset would show as well as a wrong value.
  auto bad = c.call({{"invoke", "plugin:webview|set_webview_zoom"}, {"args", {{"value", "big"}}}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(main_window(c)["zoom"], 1.5);
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
}

// A quit the front end cancels stays cancelled past the grace time; the next close asks the
// front end again instead of ending; a forced quit ends at once with status 0.
TEST_F(ShellControlTest, CancelledQuitStaysCancelledTheNextCloseAsksAgainAndForceQuitEnds) {
  auto app = start({{"VORREL_HEADLESS_TRAY", "0"}});
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  // There is no tray in this test, so a close asks the front end instead of hiding the window.
  c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  // Taking the event out of the list matters here: the second wait for the same name can then be
  // met only by a second request.
  EXPECT_EQ(c.event("app://close-requested")["payload"], nullptr);
  EXPECT_EQ(c.call({{"invoke", "app_cancel_pending_quit"}})["ok"], true);
  // The sleep has to be longer than the host's grace time. If that time is raised above 3.5 s,
  // this check passes without testing the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(app.try_wait()) << "the cancelled quit's grace time ends nothing";

  c.call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}});
  EXPECT_EQ(c.event("app://close-requested")["payload"], nullptr) << "the front end is asked again";
  EXPECT_FALSE(app.try_wait()) << "a close after a cancel is a first close";

  // The forced quit may end the host before an answer is written, so none is awaited.
  c.send({{"id", 50}, {"invoke", "app_force_quit"}});
  auto [code, sig] = app.wait();
  EXPECT_EQ(code, 0);
  // At once, not by the grace time's watchdog (which says so in the log).
  const std::string logged = testing::host_log(root());
  EXPECT_EQ(logged.find("frontend did not complete quit"), std::string::npos) << logged;
  EXPECT_TRUE(record()["shutdown"].get<bool>());
}

TEST_F(ShellControlTest, RestartRunsTheSameExecutableWithTheSameArgumentsAfterACleanExit) {
  // Used in place of start() because it also returns what the app printed when it began to serve;
  // the token in there is compared with the one after the restart.
  auto launched =
      testing::start_headless(root(), {{"VORREL_CONTROL_SOCKET", socket_path().string()}});
  ASSERT_TRUE(launched);
  const pid_t pid = launched->child.pid();
  auto cmdline = [pid] { return vorrel::testing::proc_text(pid, "cmdline"); };
  const auto before = cmdline();
  {
    Control c(socket_path());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.call({{"invoke", "plugin:process|restart"}})["ok"], true);
  }
  // The restarted app prints its serving line to the same standard output, as the process is kept
  // and only its image is replaced. Waiting for the line also makes sure that the checks below see
  // the new run.
  auto line = testing::first_line(launched->child.stdout_fd(), std::chrono::seconds(60));
  ASSERT_TRUE(line) << "the new image serves again";
  auto served = testing::parse_serving_line(*line);
  ASSERT_TRUE(served) << *line;
  EXPECT_NE(served->token, launched->served.token) << "a new launch has a new secret";
  EXPECT_FALSE(launched->child.try_wait()) << "the same process id runs on";
  // The command line is read from the same pid before and after, so the arguments must be equal
  // byte for byte.
  EXPECT_EQ(cmdline(), before);
  // The clean exit of the old run would leave shutdown as true; false means that the new run has
  // since replaced the record.
  EXPECT_FALSE(record()["shutdown"].get<bool>()) << "the new run wrote its own record";
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(main_window(c)["label"], "main");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(launched->child)), "exit 0");
}

// The pasteboard's image comes as Base64 text: read up to its first "=", any length, and refused
// as a whole on any byte outside the alphabet before it (never cut short at that byte).
TEST_F(ShellControlTest, ThePasteboardImageIsReadAsBase64UpToItsPadding) {
  auto app = start();
  Control c(socket_path());
  ASSERT_TRUE(c.connected());
  const std::string refused = "imagePngBase64 is not Base64";
  // Three outcomes are told apart: no value means refused, an empty one means accepted without any
  // image, and the rest are the bytes expected in the pasted file. "QUI" is 3 * 6 = 18 bits, two
  // whole bytes and 2 bits dropped, hence "AB"; "Q" has only 6 bits and gives no byte. In "QQ=?"
  // the "?" comes after the first "=" and is not looked at.
  struct Case {
    std::string base64;
    std::optional<std::string> bytes;  // none: refused
  } cases[] = {
      {"iVBORw0KGgo=", std::string("\x89PNG\r\n\x1a\n")},
      {"QUJD", "ABC"},
      {"QUI", "AB"},
      {"QQ", "A"},
      {"QQ==", "A"},
      {"QQ==QUJD", "A"},
      {"QQ=?", "A"},
      {"Pz8/", "???"},
      {"Q", ""},
      {"", ""},
      {"QUJD QUJD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QUJD-_", std::nullopt},
      {"QUJD\u00e9", std::nullopt},
      {std::string("QUJD\0QUJD", 9), std::nullopt},
  };
  for (const auto& k : cases) {
    // PrintToString escapes the zero byte, the newline and other unprintable characters, so a
    // failing case can be recognised.
    SCOPED_TRACE(::testing::PrintToString(k.base64));
    // Plain text is set first, so that each case starts from the same pasteboard whatever the one
    // before it left there.
    ASSERT_EQ(c.call({{"inject", "pasteboard"}, {"text", "before"}})["ok"], true);
    const auto set = c.call({{"inject", "pasteboard"}, {"imagePngBase64", k.base64}});
    const auto pasted = c.call({{"invoke", "clipboard_paste_image"}});
    // Pasting without an image is no failure: the call succeeds with a null result, both after a
    // refusal and after text that decodes to nothing.
    ASSERT_EQ(pasted["ok"], true) << pasted;
    if (!k.bytes) {
      EXPECT_EQ(set["ok"], false);
      EXPECT_EQ(set["error"], refused);
      EXPECT_EQ(pasted["result"], nullptr) << "a refused image leaves none on the pasteboard";
      continue;
    }
    EXPECT_EQ(set["ok"], true) << set;
    if (k.bytes->empty()) {
      EXPECT_EQ(pasted["result"], nullptr);
      continue;
    }
    ASSERT_TRUE(pasted["result"].is_object()) << pasted;
    // The command returns the path of a file and not the bytes, so the file's content is compared.
    EXPECT_EQ(read_file(pasted["result"]["path"].get<std::string>()), *k.bytes);
  }
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(how_it_ended(vorrel::testing::end_within(app)), "exit 0");
}

}  // namespace
}  // namespace vorrel::shell_control_test
