// A mirror client over a real WebSocket: admission, the hello, the fan-out of the mirrored
// events, the lag cut-off, the close-all text, and the remote calls with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "commands/table.hpp"
#include "core/logging.hpp"
#include "mirror/fanout.hpp"
#include "mirror/http.hpp"
#include "mirror/rpc.hpp"
#include "mirror_fixture.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mirror {
namespace {

using testing::MirrorFixture;
using namespace testing;  // asio, bhttp, json
using testing::WsClient;
using namespace std::chrono_literals;

// Starts a mirror whose host has a signed-in account. A test that needs another start derives from
// MirrorFixture itself, as MirrorWsNoContext does.
class MirrorWsTest : public MirrorFixture {
 protected:
  void SetUp() override {
    MirrorFixture::SetUp();
    can("account_status",
        {{"profile", {{"signedIn", true}, {"email", "a@b.c"}, {"displayName", nullptr}}},
         {"channel", "stable"}});
    start();
  }
  std::string ws_path() const { return base() + "ws"; }
  // The count changes a moment after a client comes or goes, so it is polled first. The poll's own
  // result is dropped because the assertion then reports the count really reached. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void wait_clients(std::uint64_t n) {
    (void)vorrel::testing::eventually([&] { return host_->hub()->clients() == n; });
    ASSERT_EQ(host_->hub()->clients(), n);
  }
};

TEST_F(MirrorWsTest, TheHelloComesFirstAndNamesTheAccount) {
  WsClient c(port_, ws_path());
  auto hello = c.read();
  EXPECT_EQ(hello["name"], "mirror://hello");
  EXPECT_EQ(hello["payload"]["protocol"], 1);
  EXPECT_EQ(hello["payload"]["connection"]["clients"], 1);
  EXPECT_EQ(hello["payload"]["connection"]["tunnel"], false);
  EXPECT_EQ(hello["payload"]["account"]["displayName"], "a@b.c");
  EXPECT_EQ(hello["payload"]["account"]["channel"], "stable");
}

// The events a client receives before the answer to a call sent now.
std::vector<json> events_before_an_answer(WsClient& c) {
  // The method is unknown, so the answer needs no command set up by the test. Events told before
  // this call arrive before its answer, which lets a test compare an exact list without waiting
  // for a silence.
  c.send(json{{"type", "req"}, {"id", "mark"}, {"method", "projects.nothing"}}.dump());
  std::vector<json> events;
  // Any "res" frame ends the loop, so no other call of this client may be open.
  for (auto frame = c.read(); frame["type"] != "res"; frame = c.read())
    events.push_back({{"name", frame["name"]}, {"payload", frame["payload"]}});
  return events;
}

// A phone offers only what it may do: the hello says whether the link is read-only, and a
// change of write access reaches the phones already connected.
TEST_F(MirrorWsTest, TheHelloAndEveryChangeSayWhetherTheLinkIsReadOnly) {
  WsClient watching(port_, ws_path());
  EXPECT_EQ(watching.read()["payload"]["readOnly"], true);
  host_->set_read_only(false);
  const json writable = {{"name", "mirror://access"}, {"payload", {{"readOnly", false}}}};
  EXPECT_EQ(events_before_an_answer(watching), std::vector<json>{writable});
  WsClient writing(port_, ws_path());
  EXPECT_EQ(writing.read()["payload"]["readOnly"], false);
  // No change, no message.
  host_->set_read_only(false);
  // The lists compared below hold exactly this one change. Had the repeated false above sent a
  // message, each client would show two events.
  host_->set_read_only(true);
  const json watch_only = {{"name", "mirror://access"}, {"payload", {{"readOnly", true}}}};
  for (auto* c : {&watching, &writing})
    EXPECT_EQ(events_before_an_answer(*c), std::vector<json>{watch_only});
  EXPECT_EQ(writing.call("session.stop", json::object())["error"],
            "unsupported method: mirror is in read-only mode");
}

TEST_F(MirrorWsTest, FramesThatAreNotRequestsGetTheirOwnAnswers) {
  WsClient c(port_, ws_path());
  c.read();
  c.send("{");
  auto bad = c.read();
  EXPECT_EQ(bad.dump(),
            R"({"code":"BAD_REQUEST","error":"invalid JSON","id":null,"ok":false,"type":"res"})");
  // Neither an array, an event nor a frame without "type" is answered: the next answer is
  // the one of the request after them.
  c.send("[1]");
  c.send(R"({"type":"event"})");
  c.send(R"({"id":5})");
  // The capital S makes this an unknown method. On this read-only link "session.send" would get
  // the read-only text instead, so the error also shows that names are matched by exact case.
  auto res = c.call("Session.send", json::object(), 9);
  EXPECT_EQ(res["id"], 9);
  EXPECT_EQ(res["code"], "UNSUPPORTED");
  EXPECT_EQ(res["error"], "unsupported method: Session.send");
}

// Nesting far deeper than any request needs, in the parameters or the id of a call a watch-only
// link may make, and a number past the largest double are refused as bad JSON; the host and the
// connection go on.
TEST_F(MirrorWsTest, AFrameTooDeepOrWithANumberPastADoubleIsRefusedAndTheHostGoesOn) {
  WsClient c(port_, ws_path());
  c.read();
  can("sessions_list", json::array());
  // Both halves make 600000 bytes, which is under the 1048576 that sessions.list may take. The
  // frame is therefore refused for its depth and not for its size.
  const std::size_t depth = 300000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const std::pair<const char*, std::string> cases[] = {
      {"params", deep}, {"id", deep}, {"id", "1e999"}};
  for (const auto& [where, value] : cases) {
    // The frame is put together as text because a json value could not carry 1e999: it would be
    // infinity, which dumps as null.
    c.send(R"({"type":"req","method":"sessions.list",")" + std::string(where) + "\":" + value +
           "}");
    auto refused = c.read();
    EXPECT_EQ(refused["code"], "BAD_REQUEST") << where << " " << value.substr(0, 8);
    EXPECT_EQ(refused["error"], "invalid JSON") << where << " " << value.substr(0, 8);
  }
  EXPECT_EQ(c.call("sessions.list", json::object(), 3)["ok"], true);
}

TEST_F(MirrorWsTest, APingIsAnsweredAndSettingsComeAsTheMirrorsView) {
  WsClient c(port_, ws_path());
  c.read();
  std::vector<std::string> pongs;
  c.ping("are-you-there", pongs);
  can("settings_get", {{"theme", "dark"},
                       {"onboardingDone", false},
                       {"manualCliPath", "/opt/x"},
                       {"secretThing", "never shown"}});
  auto res = c.call("settings.get", json::object());
  EXPECT_EQ(pongs, std::vector<std::string>{"are-you-there"});
  // Four keys go in and 18 come out, so the view has its own list of fields and is no copy of the
  // settings. onboardingDone turns from false to true, the CLI path becomes null though its key
  // stays, and a key that is not listed is dropped.
  const auto& view = res["result"];
  EXPECT_EQ(view["theme"], "dark");
  EXPECT_EQ(view["onboardingDone"], true);
  EXPECT_EQ(view["manualCliPath"], nullptr);
  EXPECT_FALSE(view.contains("secretThing"));
  EXPECT_EQ(view.size(), 18u);
}

TEST_F(MirrorWsTest, OnlyTheTenMirroredEventsReachAClientInSortedEnvelopes) {
  // Told by these names with any payload: the mirror filters by name and mark alone.
  using AnyPayload = core::events::Kind<core::records::Unknown>;
  constexpr AnyPayload kToolCall{"session://tool_call", ""}, kStream{"session://stream", ""},
      kState{"session://state", ""};
  WsClient c(port_, ws_path());
  c.read();
  // All three are emitted before the first read. The state event comes out first, which shows that
  // the two before it were dropped and not merely delayed.
  emitter_.emit_with_mirror(kToolCall, {{"x", 1}});  // not a mirrored name
  emitter_.emit(kStream, {{"x", 2}});                // not marked for the mirror
  emitter_.emit_with_mirror(kState, {{"title", "t"}, {"agentSessionId", nullptr}});
  std::string text;
  ASSERT_TRUE(c.read_text(text));
  EXPECT_EQ(
      text,
      R"({"name":"session://state","payload":{"agentSessionId":null,"title":"t"},"type":"event"})");
}

TEST_F(MirrorWsTest, AClientBusyWithACallThatMisses513EventsIsCut) {
  logging::Capture logs;
  WsClient slow(port_, ws_path());
  slow.read();
  WsClient quick(port_, ws_path());
  quick.read();
  {
    // hold_ is shared with the thread that answers commands, so it is set under the mutex. It
    // names the command whose answer is withheld; held_ then becomes the function that gives the
    // answer.
    std::lock_guard lock(mutex_);
    hold_ = "projects_list";
  }
  // Sent raw and not with call(), which would wait for an answer that comes only through held_
  // below.
  slow.send(R"({"type":"req","id":1,"method":"projects.list"})");
  (void)vorrel::testing::eventually([&] { return held_ != nullptr; });
  ASSERT_TRUE(held_);
  static constexpr core::events::Kind<core::records::Unknown> kBurst{"session://stream", ""};
  for (int i = 0; i < 513; ++i)
    host_->broadcast_event(core::event_payload(kBurst, core::records::Unknown{{"i", i}}));
  // If this client were cut too, read_text would return false and the count would stay below 513.
  int got = 0;
  std::string text;
  while (got < 513 && quick.read_text(text)) ++got;
  EXPECT_EQ(got, 513);  // the client that kept up has them all
  held_(true, json::array());
  auto reply = slow.read();
  EXPECT_EQ(reply["type"], "res");
  EXPECT_FALSE(slow.read_text(text));  // then cut off
  auto lag = logs.find("mirror ws client lagged; forcing resync reconnect");
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->fields[0].value, "1");
  wait_clients(1);
}

// Requests that arrive while a call is open wait their turn. 1000 of them pass here and 1100 do
// not, so the limit lies between the two; whoever moves it past either number has to change the
// loops as well.
TEST_F(MirrorWsTest, RequestsWaitingBehindALongCallAreAnsweredInOrderOrCutPastTheLimit) {
  {
    std::lock_guard lock(mutex_);
    hold_ = "projects_list";
  }
  WsClient c(port_, ws_path());
  c.read();
  c.send(R"({"type":"req","id":"held","method":"projects.list"})");
  (void)vorrel::testing::eventually([&] { return held_ != nullptr; });
  ASSERT_TRUE(held_);
  for (int i = 0; i < 1000; ++i)
    c.send(json{{"type", "req"}, {"id", i}, {"method", "voice.status"}}.dump());
  std::this_thread::sleep_for(100ms);  // all of them wait behind the held call
  held_(true, json::array());
  EXPECT_EQ(c.read()["id"], "held");
  // Only the ids are compared, since voice.status has no command set up here and is answered with
  // an error. An error answer keeps its place in the order too.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(c.read()["id"], i);

  WsClient flood(port_, ws_path());
  flood.read();
  // Without the reset the wait below would see the function left from the first half and go on
  // before the second call is held. hold_ is still set, so the command is withheld again.
  held_ = nullptr;
  flood.send(R"({"type":"req","id":"held","method":"projects.list"})");
  (void)vorrel::testing::eventually([&] { return held_ != nullptr; });
  // The host may cut the connection before all 1100 are sent, so a failed send just ends the loop.
  for (int i = 0; i < 1100; ++i)
    if (!flood.try_send(json{{"type", "req"}, {"id", i}, {"method", "voice.status"}}.dump())) break;
  std::string text;
  EXPECT_FALSE(flood.read_text(text));  // cut off, not held in memory
  held_(true, json::array());
}

TEST_F(MirrorWsTest, TheCloseAllTextEndsEverySession) {
  WsClient a(port_, ws_path());
  a.read();
  WsClient b(port_, ws_path());
  b.read();
  wait_clients(2);
  // kCloseAll goes through the hub like any other text, but the sessions take it as an order: the
  // reads below fail, so the text itself is not passed on to a client.
  host_->hub()->send(std::string(kCloseAll));
  std::string text;
  EXPECT_FALSE(a.read_text(text));
  EXPECT_FALSE(b.read_text(text));
  wait_clients(0);
}

// Another machine is served only while the mirror serves the LAN: turning LAN access off ends
// its session and answers its connections nothing more, while a client of this machine (the
// tunnel's way in) goes on. The device's connections come from this machine's own LAN address to
// the loopback, so nothing leaves the machine.
TEST_F(MirrorWsTest, TurningLanAccessOffCutsOffTheOtherMachines) {
  const auto lan = lan_ipv4();
  if (!lan) GTEST_SKIP() << "no LAN address on this machine";
  const std::string device_address = ipv4_text(*lan);
  // The answer carries the port the mirror listens on, and port_ is set from it after each switch,
  // before the next connection is made.
  auto on = host_->set_allow_lan(runtime_.io(), true);
  ASSERT_TRUE(on) << on.error();
  port_ = (*on)["localPort"].get<std::uint16_t>();
  WsClient device(port_, ws_path(), device_address.c_str());
  device.read();
  WsClient here(port_, ws_path());
  here.read();
  wait_clients(2);
  EXPECT_EQ(get(base() + "api/health", bhttp::verb::get, {}, device_address.c_str()).status, 200);

  auto off = host_->set_allow_lan(runtime_.io(), false);
  ASSERT_TRUE(off) << off.error();
  port_ = (*off)["localPort"].get<std::uint16_t>();
  EXPECT_TRUE(device.ends_within(10s));
  wait_clients(1);
  EXPECT_EQ(get(base() + "api/health", bhttp::verb::get, {}, device_address.c_str()).status, 401);
  can("sessions_list", json::array());
  // This client connected before the switch, so its answer shows that an old local connection goes
  // on working although port_ has been set anew.
  EXPECT_EQ(here.call("sessions.list", json::object())["ok"], true);
  EXPECT_EQ(get(base() + "api/health").status, 200);
}

// The only place is taken, so the status tells which check came first: a request without a token
// gets 503, while a wrong token gets 401 and a doubled one 400 although the mirror is full.
TEST_F(MirrorWsTest, AdmissionChecksTheQueryTokenBeforeTheLimit) {
  host_->set_max_clients(1);
  WsClient first(port_, ws_path());
  first.read();
  wait_clients(1);
  EXPECT_EQ(testing::upgrade_status(port_, ws_path()), 503);
  EXPECT_EQ(testing::upgrade_status(port_, ws_path() + "?token=nope"), 401);
  EXPECT_EQ(testing::upgrade_status(port_, ws_path() + "?token=" + token_ + "&token=" + token_),
            400);
  host_->set_max_clients(4);
  // A status of 0 stands for an accepted upgrade. The first client is still connected, so this one
  // is the second of four.
  EXPECT_EQ(testing::upgrade_status(port_, ws_path() + "?token=" + token_), 0);
}

TEST_F(MirrorWsTest, AFifthClientIsRefusedAtTheDefaultLimit) {
  std::vector<std::unique_ptr<WsClient>> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(std::make_unique<WsClient>(port_, ws_path()));
    four.back()->read();
  }
  wait_clients(4);
  EXPECT_EQ(testing::upgrade_status(port_, ws_path()), 503);
  // Destroying the client closes its connection. The place is free only once the host has seen the
  // close, hence the wait before the next try.
  four.pop_back();
  wait_clients(3);
  EXPECT_EQ(testing::upgrade_status(port_, ws_path()), 0);
}

TEST_F(MirrorWsTest, ReadOnlyRefusesEveryWritingMethodBeforeAnyWork) {
  WsClient c(port_, ws_path());
  c.read();
  // The same parameters go to every method and lack what most of them need. The read-only text
  // comes back all the same, so that check runs before the parameters are looked at.
  for (const char* m :
       {"session.send", "session.stop", "session.create", "session.delete", "session.rename",
        "session.resolvePlan", "session.resolveAskUser", "session.resolvePermission",
        "session.connect", "session.autoTitle", "voice.transcribe"}) {
    auto res = c.call(m, {{"text", "hi"}});
    EXPECT_EQ(res["code"], "UNSUPPORTED") << m;
    EXPECT_EQ(res["error"], "unsupported method: mirror is in read-only mode") << m;
  }
  EXPECT_TRUE(calls().size() == 1);  // only the hello's account status
  can("session_messages", json::array());
  EXPECT_EQ(c.call("session.messages", {{"id", "s1"}})["ok"], true);
  EXPECT_EQ(calls().back().args["reconcile"], false);  // a read-only mirror writes nothing
  host_->set_read_only(false);
  EXPECT_EQ(c.call("session.delete", json::object())["error"],
            "unsupported method: session.delete");
}

// A reloaded page on the mirror reads back what the agent waits on, also on a watch-only link:
// the permission requests, the question and the stored plan bar of the chat.
TEST_F(MirrorWsTest, TheOpenRequestsOfAChatAreReadBackOnAWatchOnlyLink) {
  WsClient c(port_, ws_path());
  c.read();
  const json permission = {{"rpcId", 4}, {"openRequests", json::array({{{"rpcId", 3}}})}};
  struct Case {
    std::string method, command;
    json answer;
  };
  // Having nothing open is a normal answer: the question's case gives null, which must come back
  // as ok with a null result and not as an error.
  const Case cases[] = {{"session.pendingPermission", "session_pending_permission", permission},
                        {"session.pendingAskUser", "session_pending_ask_user", nullptr},
                        {"session.planChromeGet", "session_plan_chrome_get", {{"visible", true}}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method);
    can(k.command, k.answer);
    auto res = c.call(k.method, {{"session_id", "s1"}});
    EXPECT_EQ(res["ok"], true) << res.dump();
    EXPECT_EQ(res["result"], k.answer);
    EXPECT_EQ(calls().back().command, k.command);
    EXPECT_EQ(calls().back().args["sessionId"], "s1");
  }
  EXPECT_EQ(c.call("session.planChromeGet", json::object())["error"], "sessionId required");
}

// A request over its method's limit is refused by its start and never kept whole; the
// connection goes on.
TEST_F(MirrorWsTest, ARequestOverItsMethodsLimitIsRefusedAndTheConnectionGoesOn) {
  WsClient c(port_, ws_path());
  c.read();
  can("sessions_list", json::array());
  struct Case {
    std::string method;
    std::size_t bytes;
    std::string limit;
  };
  // 2u << 20 is 2097152 bytes against a limit of 1048576, and 17u << 20 is 17825792 against
  // 16777216. The link is read-only, yet session.send gets the size error, so the size is judged
  // before write access.
  const Case cases[] = {{"sessions.list", 2u << 20, "1048576"},
                        {"session.send", 17u << 20, "16777216"}};
  for (const auto& c_ : cases) {
    auto res = c.call(c_.method, {{"pad", std::string(c_.bytes, 'm')}}, 7);
    EXPECT_EQ(res["id"], 7) << c_.method;
    EXPECT_EQ(res["code"], "BAD_REQUEST") << c_.method;
    EXPECT_EQ(res["error"],
              "request too large: " + c_.method + " takes at most " + c_.limit + " bytes");
  }
  EXPECT_EQ(c.call("sessions.list", {{"pad", std::string(900 * 1024, 'm')}})["ok"], true);
}

TEST_F(MirrorWsTest, WritingCallsMapOntoTheApplicationsCommands) {
  host_->set_read_only(false);
  WsClient c(port_, ws_path());
  c.read();
  can("session_get_state", {{"sessionId", nullptr}});
  auto none = c.call("session.send", {{"text", " hi "}});
  EXPECT_EQ(none["code"], "HOST_ERROR");
  EXPECT_EQ(none["error"], "no active session — call session.connect or pass sessionId");
  // The text is trimmed before it is checked. The state still has no session, so this error also
  // shows that the text is checked first.
  EXPECT_EQ(c.call("session.send", {{"text", "  "}})["error"], "text required");

  can("session_get_state", {{"sessionId", "live"}});
  can("session_connect", {{"sessionId", "other"}});
  can("session_send", {{"sessionId", "other"}, {"state", "streaming"}});
  // sessionId is a number here and is passed over in favour of session_id. "other" is not the live
  // session, so the mirror connects to it before it sends.
  auto sent = c.call("session.send", {{"text", " hi "}, {"sessionId", 3}, {"session_id", "other"}});
  EXPECT_EQ(sent["result"]["state"], "streaming");
  auto cs = calls();
  ASSERT_GE(cs.size(), 3u);
  EXPECT_EQ(cs[cs.size() - 2].command, "session_connect");
  EXPECT_EQ(cs.back().args["text"], "hi");
  EXPECT_EQ(cs.back().args["sessionId"], "other");

  can("session_resolve_permission", {{"state", "ready"}});
  // An id may come as a whole number, as 7.0, or as text with spaces and a plus sign; each of
  // these reaches the command as the number 7.
  for (json id : {json(7), json(7.0), json("7"), json(" +7 ")}) {
    auto r = c.call("session.resolvePermission", {{"rpcId", id}, {"decision", "allow"}});
    EXPECT_EQ(r["ok"], true) << id;
    EXPECT_EQ(calls().back().args["rpcId"], 7) << id;
  }
  // A negative number, a fraction, empty text, a sign alone and digits followed by a letter are no
  // ids. The command has an answer ready, so the refusal comes from the mirror's own check.
  for (json id : {json(-1), json(7.5), json(""), json("+"), json("7a")})
    EXPECT_EQ(c.call("session.resolvePermission", {{"rpcId", id}, {"decision", "allow"}})["error"],
              "rpcId required")
        << id;
  // An unusable rpcId does not end the search: -1 is passed over and the text "8" under rpc_id is
  // used.
  EXPECT_EQ(c.call("session.resolvePermission",
                   {{"rpcId", -1}, {"rpc_id", "8"}, {"decision", "d"}})["ok"],
            true);

  EXPECT_EQ(c.call("voice.transcribe", {{"audioBase64", 5}, {"audio_base64", "abc"}})["error"],
            "audioBase64 required");
  // The limit is 24 * 1024 * 1024 = 25165824 and counts the base64 text, not the decoded audio.
  // This call is one character over; the next is exactly on the limit and gets as far as the
  // command lookup.
  EXPECT_EQ(c.call("voice.transcribe", {{"audioBase64", std::string(25165825, 'A')}})["error"],
            "audioBase64 too large: 25165825 bytes (max 25165824)");
  // dictation goes to the application's voice commands (this table has none)
  auto voice = c.call("voice.transcribe", {{"audioBase64", std::string(25165824, 'A')}});
  EXPECT_EQ(voice["error"], "no such command: voice_transcribe") << voice.dump().substr(0, 400);
  auto st = c.call("voice.status", json::array());
  EXPECT_EQ(st["error"], "no such command: voice_status") << st.dump();
}

TEST_F(MirrorWsTest, AConnectOrAttachmentOutsideTrustedFoldersIsRefused) {
  host_->set_read_only(false);
  auto root = vorrel::testing::make_temp_dir("vorrel-mirror-rpc-");
  std::filesystem::create_directories(root / "proj");
  std::filesystem::create_directories(root / "untrusted");
  std::ofstream(root / "proj" / "a.png") << "x";
  std::ofstream(root / "untrusted" / "b.png") << "x";
  // The link lies in the trusted folder but its target does not, so a check of the written path
  // alone would let it pass.
  std::filesystem::create_symlink(root / "untrusted" / "b.png", root / "proj" / "link.png");
  can("projects_list",
      json::array({{{"path", (root / "proj").string()}, {"trusted", true}},
                   {{"path", (root / "untrusted").string()}, {"trusted", false}}}));
  can("session_get_state", {{"sessionId", "live"}});
  can("session_send", {{"state", "streaming"}});
  can("session_connect", {{"state", "ready"}});
  WsClient c(port_, ws_path());
  c.read();
  auto refused = c.call("session.connect", {{"projectPath", (root / "untrusted").string()}});
  EXPECT_EQ(refused["code"], "BAD_PARAMS");
  EXPECT_EQ(refused["error"], "projectPath is not a trusted project");
  EXPECT_EQ(c.call("session.connect", {{"projectPath", (root / "proj").string()}})["ok"], true);
  for (auto bad : {root / "untrusted" / "b.png", root / "proj" / "link.png"}) {
    auto r = c.call("session.send", {{"text", "x"}, {"attachments", {{{"path", bad.string()}}}}});
    EXPECT_EQ(r["error"], "attachment path not allowed: outside trusted project folders") << bad;
  }
  EXPECT_NE(calls().back().command, "session_send");
  // The spaces round the path are cut off before it is checked and before the name is taken from
  // it.
  auto ok = c.call("session.send",
                   {{"text", "x"},
                    {"attachments", {{{"path", " " + (root / "proj" / "a.png").string() + " "}}}}});
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(calls().back().args["attachments"][0]["name"], "a.png");
  std::filesystem::remove_all(root);
}

TEST(MirrorRpcParams, AttachmentsTakeTheirNameFromThePath) {
  // Three entries go in and two come out, as the one without a path is dropped. "/" has no last
  // part to take a name from, so the path itself becomes the name.
  auto a = rpc::param_attachments(
      {{"attachments",
        {{{"path", " /tmp/a/b.png "}}, {{"name", "x"}}, {{"path", "/"}, {"is_dir", true}}}}});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ((*a)[0].dump(), R"({"isDir":false,"name":"b.png","path":"/tmp/a/b.png"})");
  EXPECT_EQ((*a)[1].dump(), R"({"isDir":true,"name":"/","path":"/"})");
  // Beside good entries one without a path is merely dropped, but a list with nothing else gives
  // no result at all.
  EXPECT_FALSE(rpc::param_attachments({{"attachments", {{{"name", "x"}}}}}));
  EXPECT_FALSE(rpc::param_attachments(json::array()));
}

}  // namespace
}  // namespace vorrel::mirror

namespace vorrel::mirror {
namespace {

class MirrorWsNoContext : public testing::MirrorFixture {};

TEST_F(MirrorWsNoContext, AClientWithoutAHostContextIsAdmittedWithLimitedCalls) {
  logging::Capture logs;
  start(false);
  testing::WsClient c(port_, base() + "ws");
  auto hello = c.read();
  EXPECT_EQ(hello["payload"]["account"].dump(), R"({"displayName":null,"signedIn":false})");
  EXPECT_TRUE(logs.find("mirror ws: no host context (attach not called); RPC will be limited"));
  // With read-only left on, session.send would be refused by that check and NOT_READY would not
  // show.
  host_->set_read_only(false);
  auto res = c.call("session.send", {{"text", "hi"}});
  EXPECT_EQ(res["code"], "NOT_READY");
  EXPECT_EQ(res["error"], "mirror host context not attached (app/session manager)");
}

}  // namespace
}  // namespace vorrel::mirror

namespace vorrel::mirror {
namespace {

// Every remote method calls a command of the one table and fills only arguments that command's
// record declares, so a renamed argument fails here and not on a client's call.
TEST(MirrorRpcTable, EveryMethodFillsItsCommandsOwnArguments) {
  std::map<std::string_view, commands::CommandInfo> commands;
  for (auto& info : commands::command_table().list()) commands.emplace(info.name, info);
  std::size_t offered = 0;
  for (const auto& row : rpc::method_rows()) {
    if (row.command.empty()) continue;
    ++offered;
    auto it = commands.find(row.command);
    ASSERT_NE(it, commands.end()) << row.method << " calls " << row.command;
    ASSERT_TRUE(it->second.typed) << row.command;
    // The check runs one way only: a command may take keys that the mirror does not fill.
    for (auto key : row.keys)
      EXPECT_NE(std::find(it->second.keys.begin(), it->second.keys.end(), key),
                it->second.keys.end())
          << row.method << " fills `" << key << "`, which " << row.command << " does not take";
  }
  // Has to be changed by hand when a method with a command is added or removed. It also catches a
  // row that loses its command, which the loop would just skip.
  EXPECT_EQ(offered, 27u);
}

TEST(MirrorRpcTable, EachMethodHasItsFrameLimit) {
  EXPECT_EQ(rpc::frame_limit(""), 64u * 1024);
  // Has to leave room for 25165824 characters of audio plus the rest of the frame, or the longest
  // allowed dictation would be refused as too large a request.
  EXPECT_EQ(rpc::frame_limit("voice.transcribe"), http::kMaxMessage);
  EXPECT_EQ(rpc::frame_limit("session.send"), 16u * 1024 * 1024);
  EXPECT_EQ(rpc::frame_limit("sessions.list"), 1024u * 1024);
  EXPECT_EQ(rpc::frame_limit("no.such"), 1024u * 1024);
}

}  // namespace
}  // namespace vorrel::mirror
