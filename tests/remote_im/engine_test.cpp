#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "remote_im/engine_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {
namespace {

using Texts = std::vector<std::string>;
constexpr const char* kStranger = "You are not on the allow_from list.";

TEST_F(EngineTest, MessagesThatMustNotRunAreDroppedOrRefused) {
  struct Case {
    const char* name;
    InboundMessage message;
    Texts replies;
  };
  auto unknown = ImChannel::message("hi", "u1", "c1", "ghost");
  auto group = ImChannel::message("hi");
  group.chat_type = "group";
  const std::vector<Case> cases = {
      {"unknown instance", unknown, {}},
      {"blank text", ImChannel::message(" \n\u3000 "), {}},
      {"group without mention", group, {}},
      {"stranger", ImChannel::message("hi", "eve"), {kStranger}},
      {"stranger card payload",
       ImChannel::message("__card_action__:project:p1", "eve"),
       {kStranger}},
      {"stranger bare action", ImChannel::message("cancel", "eve"), {kStranger}},
      {"stranger bad payload", ImChannel::message("__card_action__:zzz", "eve"), {kStranger}},
      {"stranger command", ImChannel::message("/status", "eve"), {kStranger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel_.clear();
    send(c.message);
    EXPECT_EQ(channel_.texts(), c.replies);
  }
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(engine_.bindings->snapshot().empty());
  // Nothing above used a turn token: the chat still has its whole burst.
  for (int i = 0; i < 8; ++i)
    EXPECT_FALSE(engine_.limiter.check(engine::rate_key(ImChannel::message(""))));
}

TEST_F(EngineTest, StrangerGetsChineseRefusalForOtherLanguages) {
  language_ = "de";
  send(ImChannel::message("hi", "eve"));
  EXPECT_EQ(channel_.texts(),
            Texts{"你不在 allow_from 白名单中。请管理员把你的 open_id 加入配置。"});
}

TEST_F(EngineTest, GroupMentionRuleFollowsTheInstanceOptions) {
  add_instance("open", "telegram", {{"allowFrom", "*"}}, {{"require_mention", false}});
  auto group = ImChannel::message("hello", "anyone", "g1", "open");
  group.chat_type = "group";
  send(group);
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(engine::mention_required(core::json::Json::object(), core::json::Json::object()));
  EXPECT_FALSE(engine::mention_required({{"group_reply_all", true}}, core::json::Json::object()));
  EXPECT_FALSE(engine::mention_required(core::json::Json::object(), {{"requireMention", false}}));
  EXPECT_TRUE(engine::mention_required({{"require_mention", "no"}}, {{"requireMention", false}}));
}

TEST_F(EngineTest, BareCancelAndJsonSnippets) {
  send("cancel");
  EXPECT_EQ(channel_.texts(), Texts{"Cancelled."});
  channel_.clear();
  send("{\"a\": 1}");
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].prompt, "{\"a\": 1}");
  EXPECT_EQ(channel_.texts(), (Texts{"Working…", "done"}));
}

TEST_F(EngineTest, UnreadableButtonGetsTheHonestReply) {
  send("__card_action__:page:projects:2");
  EXPECT_EQ(channel_.texts(),
            Texts{"Could not read that card button. Send /p again, or reply with the number."});
  EXPECT_TRUE(runs_.empty());
}

TEST_F(EngineTest, NinthTurnOfAChatIsRateLimited) {
  // Time stands still, so the wait the reply names does not depend on how fast the turns ran.
  struct StillTime {
    std::shared_ptr<const core::Clock> previous =
        core::set_clock(std::make_shared<core::ManualClock>());
    ~StillTime() { core::set_clock(previous); }
  } still;
  for (int i = 0; i < 8; ++i) send("prompt");
  channel_.clear();
  send("prompt");
  EXPECT_EQ(channel_.texts(), Texts{"Rate limited: too many remote turns. Try again in about 7s. "
                                    "(Bridge soft-limit; not a silent drop.)"});
  EXPECT_EQ(runs_.size(), 8u);
}

TEST_F(EngineTest, FirstPromptRunsInFirstTrustedProjectAndIsRemembered) {
  script_ = [](const RunRequest&) {
    RunResult r;
    r.final_text = std::string(3501, 'x');
    r.session_id = "agent-7";
    r.usage = ContextUsageSnapshot{1200, {}, {}, {}, {}, {}, "agent"};
    return r;
  };
  send("build it");
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].work_dir, "/work/alpha");
  EXPECT_EQ(runs_[0].resume_session, std::nullopt);
  const auto texts = channel_.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Working…");
  EXPECT_EQ(texts[1].size(), 3500u);
  EXPECT_EQ(texts[2], "x");

  const auto key = key_of(ImChannel::message(""));
  const auto reloaded = load_scope_bindings(scope_bindings_path())->get(key);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->work_dir, "/work/alpha");
  EXPECT_EQ(reloaded->agent_session_id, "agent-7");
  EXPECT_EQ(reloaded->pending_mode, PendingMode::Continue);
  EXPECT_EQ(reloaded->turn_count, 1u);
  EXPECT_EQ(reloaded->context_usage->total_tokens, 1200u);

  send("and again");
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].resume_session, "agent-7");
}

TEST_F(EngineTest, TurnsAreMirroredIntoTheAppSession) {
  std::vector<std::string> mirrored;
  engine_.app_sessions.mirror_turn = [&](const ScopeBinding& b, const std::string& user,
                                         const std::string& reply, bool is_error,
                                         const std::string& channel) {
    mirrored.push_back(user + "|" + reply + "|" + (is_error ? "error" : "ok") + "|" + channel);
    ScopeBinding out = b;
    out.local_session_id = "app-session";
    return out;
  };
  send("hello");
  EXPECT_EQ(mirrored, Texts{"hello|done|ok|telegram"});
  EXPECT_EQ(engine_.bindings->get(key_of(ImChannel::message("")))->local_session_id, "app-session");
}

TEST_F(EngineTest, StopDuringTheRunLeavesOnlyThePlaceholder) {
  std::atomic<bool> started{false};
  script_ = [&](const RunRequest& request) {
    started = true;
    RunResult r;
    r.cancelled = request.cancel->wait_for(std::chrono::seconds(10));
    r.final_text = "late reply";
    return r;
  };
  std::thread turn([&] {
    const auto message = ImChannel::message("long job");
    engine::handle(engine_, message, engine::begin_turn(engine_, key_of(message)));
  });
  EXPECT_TRUE(vorrel::testing::eventually([&] { return started.load(); }));
  send("/stop");
  turn.join();
  EXPECT_EQ(channel_.texts(), (Texts{"Working…", "Stop signal sent."}));
  channel_.clear();
  send("/stop");
  EXPECT_EQ(channel_.texts(), Texts{"No in-flight turn."});
  EXPECT_FALSE(engine_.bindings->get(key_of(ImChannel::message("")))->agent_session_id);
}

TEST_F(EngineTest, StopBeforeThePlaceholderLeavesNothing) {
  const auto message = ImChannel::message("quick");
  auto turn = engine::begin_turn(engine_, key_of(message));
  EXPECT_EQ(engine::cancel_turns(*engine_.turns, key_of(message)), 1u);
  engine::handle(engine_, message, std::move(turn));
  EXPECT_TRUE(channel_.texts().empty());
  EXPECT_TRUE(runs_.empty());
}

TEST_F(EngineTest, UntrustedProjectDropsTheBinding) {
  language_ = "de";
  const auto key = key_of(ImChannel::message(""));
  ScopeBinding stale = fresh_binding("/work/hidden");
  stale.project_id = "px";
  engine_.bindings->set(key, stale);
  send("hi");
  EXPECT_EQ(channel_.texts(),
            Texts{"Diese Instanz hat kein verfügbares Projekt. Sende /p oder wende "
                  "dich an einen Admin."});
  EXPECT_FALSE(load_scope_bindings(scope_bindings_path())->get(key));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(EngineTest, FailedTurnsAnswerHonestly) {
  struct Case {
    std::string final_text;
    std::string error;
    std::string reply;
  };
  const std::string long_error(500, 'e');
  const std::vector<Case> cases = {
      {"", "HTTP 429 Too Many Requests",
       "Vorrel quota / rate limit reached. Wait and retry, or check Account / provider credits. "
       "(Honest: the model API refused this turn.)"},
      {"partial", "HTTP 429",
       "Vorrel quota / rate limit reached. Wait and retry, or check "
       "Account / provider credits. (Honest: the model API refused this "
       "turn.)"},
      {"partial", "socket closed", "partial"},
      {"", "401 unauthorized",
       "Authentication failed for Vorrel Build. Check login / API key in Settings → Account or "
       "Providers."},
      {"", long_error, "Error: " + std::string(200, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    channel_.clear();
    script_ = [&](const RunRequest&) {
      RunResult r;
      r.final_text = c.final_text;
      r.error = c.error;
      return r;
    };
    send(ImChannel::message("go", "u1", "chat-" + c.error.substr(0, 8)));
    EXPECT_EQ(channel_.texts(), (Texts{"Working…", c.reply}));
  }
}

TEST_F(EngineTest, FailedReplyFallsBackToTheSenderOnce) {
  auto group = ImChannel::message("/whoami", "u1", "g1");
  group.chat_type = "group";
  group.mentioned = true;
  group.thread_id = " 42 ";
  channel_.fail_chat("g1");
  send(group);
  const auto calls = channel_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].reply_to, "m1");
  EXPECT_EQ(calls[0].thread, "42");
  EXPECT_EQ(calls[1].chat, "u1");
  EXPECT_EQ(calls[1].reply_to, std::nullopt);
  EXPECT_EQ(calls[1].thread, "42");

  channel_.clear();
  channel_.fail_chat("u1");
  send(ImChannel::message("/whoami", "u1", "u1"));
  EXPECT_EQ(channel_.calls().size(), 1u);
}

TEST_F(EngineTest, KindWithoutSenderIsAFailure) {
  add_instance("mute", "matrix", {{"allowFrom", "*"}});
  const auto sent =
      engine::reply(engine_, ImChannel::message("", "u1", "c1", "mute", "matrix"), "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "no sender for channel kind matrix");
}

TEST_F(EngineTest, HelpStopAndStatus) {
  send("/help");
  ASSERT_EQ(channel_.texts().size(), 1u);
  const auto help = channel_.texts()[0];
  EXPECT_EQ(core::text::split_lines(help).size(), 17u);
  EXPECT_TRUE(help.starts_with("**Vorrel Remote IM** — local Vorrel Build via IM\n\n"));
  language_ = "zh-TW";
  channel_.clear();
  send("/HELP@bot");
  EXPECT_TRUE(
      channel_.texts()[0].starts_with("**Vorrel Remote IM** — 本地 Vorrel Build 远程 IM 桥"));

  for (const auto& [lang, text] :
       std::vector<std::pair<std::string, std::string>>{{"en", "No in-flight turn."},
                                                        {"zh", "当前没有进行中的任务。"},
                                                        {"de", "Kein laufender Zug."}}) {
    language_ = lang;
    channel_.clear();
    send("/stop");
    EXPECT_EQ(channel_.texts(), Texts{text});
  }

  language_ = "en";
  channel_.clear();
  send("/status");
  const auto status = channel_.texts().at(0);
  EXPECT_TRUE(
      status.starts_with("**Status**\n- project: `-`\n- work_dir: `/work/alpha`\n- "
                         "agent_session: `-`\n- mode: New\n- turns: 0\n- vorrel: `"))
      << status;
  EXPECT_TRUE(status.ends_with("`\n- channel: `telegram`"));
}

TEST_F(EngineTest, WhoamiHasOneHeaderInEveryLanguage) {
  for (const std::string lang : {"en", "zh", "de"}) {
    language_ = lang;
    channel_.clear();
    send(ImChannel::message("/whoami", "u1", "c1"));
    EXPECT_EQ(channel_.texts(), Texts{"**身份**\n- sender: `u1`\n- chat: `c1`\n- type: `" +
                                      ImChannel::message("", "u1", "c1").chat_type + "`"});
  }
}

TEST_F(EngineTest, NewStartsAFreshSessionInTheSameProject) {
  send("/new please");
  const auto text = channel_.texts().at(0);
  ASSERT_TRUE(text.starts_with("New session: `"));
  const auto saved =
      load_scope_bindings(scope_bindings_path())->get(key_of(ImChannel::message("")));
  ASSERT_TRUE(saved);
  EXPECT_EQ(text, "New session: `" + saved->local_session_id + "`");
  EXPECT_EQ(saved->work_dir, "/work/alpha");
}

TEST_F(EngineTest, NumberedAnswersChooseFromThePendingList) {
  for (const char* answer : {"2", "2.", "2、", "2)", "  2  "}) {
    SCOPED_TRACE(answer);
    channel_.clear();
    const auto message = ImChannel::message(answer);
    engine::set_pending_pick(engine_, key_of(message), message, PendingPick{});
    send(message);
    EXPECT_EQ(channel_.texts(),
              Texts{"Bound **Beta**\n`/work/beta`\nNext message starts a **new** session."});
    const auto bound = engine_.bindings->get(key_of(message));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->project_id, "p2");
  }
  EXPECT_TRUE(runs_.empty());

  // The sender's pick is answered from another chat too, and a miss keeps it.
  const auto first = ImChannel::message("", "u1", "c1");
  engine::set_pending_pick(engine_, key_of(first), first, PendingPick{});
  channel_.clear();
  send(ImChannel::message("nothing like it", "u1", "c2"));
  EXPECT_EQ(channel_.texts(),
            Texts{"Invalid pick `nothing like it`. Send number (1–3) or name, or 0 to cancel."});
  channel_.clear();
  send(ImChannel::message("Gamma", "u1", "c2"));
  EXPECT_EQ(channel_.texts(),
            Texts{"Bound **Gamma**\n`/work/gamma`\nNext message starts a **new** session."});
}

TEST_F(EngineTest, ProjectCommandListsThenBindsByAnswerOrQuery) {
  // The numbered list of an instance that shows text (cards: PickerTest).
  add_instance("bot", "telegram", {{"allowFrom", "u1, admin"}, {"adminFrom", "admin"}},
               {{"presenter", "text"}});
  send("/p");
  EXPECT_EQ(channel_.texts(),
            Texts{"**Trusted projects** — reply with number or name:\n1. Alpha — `/work/alpha`\n2. "
                  "Beta — `/work/beta`\n3. Gamma — `/work/gamma`\n0 — cancel"});
  channel_.clear();
  send("0");
  EXPECT_EQ(channel_.texts(), Texts{"Cancelled."});
  channel_.clear();
  send("0");  // nothing pending any more: an ordinary prompt
  EXPECT_EQ(runs_.size(), 1u);

  channel_.clear();
  send("/p 2");
  EXPECT_EQ(channel_.texts(),
            Texts{"Bound **p2**\n`/work/beta`\nNext message starts a **new** session."});
  const auto sender = engine::sender_key("telegram", "bot", "u1");
  EXPECT_FALSE(engine_.bindings->get(sender));
  channel_.clear();
  send("/p nowhere");
  EXPECT_EQ(channel_.texts(), Texts{"Not found: nowhere. Send /p again."});
  EXPECT_EQ(engine_.bindings->get(key_of(ImChannel::message("")))->project_id, "p2");
}

TEST_F(EngineTest, ResumeCommandListsTheProjectsSessions) {
  engine_.resumable_sessions = [](const std::optional<std::string>& project) {
    std::vector<ResumableSession> out;
    if (project == "p1")
      out = {{"s1", "Fix login", "2026-01-02T03:04:05+00:00", "p1", std::string("ag-1")},
             {"s2", "Docs", "", "p1", std::string(" ")}};
    return out;
  };
  add_instance("bot", "telegram", {{"allowFrom", "u1, admin"}, {"adminFrom", "admin"}},
               {{"presenter", "text"}});
  send("/r");
  EXPECT_EQ(channel_.texts(), Texts{"**Sessions** — reply with number:\n1. Fix login · `ag-1` · "
                                    "2026-01-02T03:04:05+00:00\n2. Docs · `s2`\n0 — cancel"});
  channel_.clear();
  send("1");
  EXPECT_EQ(channel_.texts(), Texts{"Resumed session `ag-1`. Continue chatting."});
  send("continue the fix");
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].resume_session, "ag-1");
}

TEST_F(EngineTest, AccountCommandIsForAdminsOnly) {
  send("/account");
  EXPECT_EQ(channel_.texts(), Texts{"Only an admin (adminFrom) can list or switch accounts."});
  channel_.clear();
  send(ImChannel::message("/quota 1", "admin"));
  EXPECT_EQ(channel_.texts(), Texts{"No saved accounts yet. Sign in / add accounts in Vorrel App → "
                                    "Settings → Account, then try again."});
}

TEST_F(EngineTest, CompactRunsTheAgentsCompactionAndRecordsTheCounts) {
  send("/compact");
  EXPECT_EQ(channel_.texts(), Texts{"No active agent session. Send a message or use /r first."});
  script_ = [](const RunRequest&) {
    RunResult r;
    r.final_text = "ok";
    r.session_id = "agent-1";
    r.usage = ContextUsageSnapshot{90000, {}, {}, {}, {}, {}, "agent"};
    return r;
  };
  send("hello");
  std::vector<ContextCompactSnapshot> markers;
  engine_.app_sessions.append_compact_marker =
      [&](const ScopeBinding&, const ContextCompactSnapshot& c) { markers.push_back(c); };
  script_ = [](const RunRequest&) {
    RunResult r;
    r.usage = ContextUsageSnapshot{15000, {}, {}, {}, {}, {}, "agent"};
    return r;
  };
  channel_.clear();
  send("/compact  note ");
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1].prompt, "/compact note");
  EXPECT_EQ(runs_[1].resume_session, "agent-1");
  EXPECT_EQ(channel_.texts(),
            (Texts{"Compacting current session…",
                   "/compact was sent.\n- context: 90,000 → 15,000 tokens\nThis CLI did not emit a "
                   "compaction event; use /context to inspect the latest available size."}));
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0], (ContextCompactSnapshot{"manual", 90000, 15000, std::nullopt, "note"}));
  const auto saved =
      load_scope_bindings(scope_bindings_path())->get(key_of(ImChannel::message("")));
  EXPECT_EQ(saved->last_compact, markers[0]);
  EXPECT_EQ(saved->turn_count, 2u);
  EXPECT_EQ(engine::group_thousands(1234567), "1,234,567");
  EXPECT_EQ(engine::group_thousands(999), "999");
}

TEST_F(EngineTest, AccountsAreOnlyForAdmins) {
  send(ImChannel::message("account:acc-2", "u1"));
  EXPECT_EQ(channel_.texts(), Texts{"Only an admin (adminFrom) can list or switch accounts."});
  language_ = "zh";
  channel_.clear();
  send(ImChannel::message("__card_action__:{\"kind\":\"account\",\"id\":\"a\"}", "u1"));
  EXPECT_EQ(channel_.texts(), Texts{"只有管理员（adminFrom）可以查看或切换账号。"});
  language_ = "en";
  channel_.clear();
  send(ImChannel::message("account:missing", "admin"));
  EXPECT_EQ(channel_.texts(), Texts{"Account not found. Send /account again."});
}

TEST_F(EngineTest, ThreadIsolationKeys) {
  const auto threaded = [](const char* thread) {
    auto m = ImChannel::message("", "u:1", "c:1", "iso");
    if (thread) m.thread_id = thread;
    return m;
  };
  for (const auto& [value, isolated] : std::vector<std::pair<core::json::Json, bool>>{
           {true, true}, {"true", true}, {"TRUE", false}, {1, false}}) {
    add_instance("iso", "telegram", {{"allowFrom", "*"}}, {{"thread_isolation", value}});
    EXPECT_EQ(key_of(threaded(" 7 ")),
              isolated ? "telegram:iso:c:1#t7:u:1" : "telegram:iso:c:1:u:1");
    EXPECT_EQ(key_of(threaded("  ")), "telegram:iso:c:1:u:1");
  }
}

TEST_F(EngineTest, TurnRegistryCancelsEveryTurnOfAConversation) {
  auto a = engine::begin_turn(engine_, "k");
  auto b = engine::begin_turn(engine_, "k");
  EXPECT_NE(a.generation(), b.generation());
  EXPECT_EQ(engine::cancel_turns(*engine_.turns, "k"), 2u);
  EXPECT_TRUE(a.signal()->fired());
  EXPECT_FALSE(a.release());
  EXPECT_EQ(engine::cancel_turns(*engine_.turns, "k"), 0u);
}

}  // namespace
}  // namespace vorrel::remote_im::testing
