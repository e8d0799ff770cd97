// The session record's busy tests and guarded transitions, the state payload's shape, and the
// option words connect compares.
#include <gtest/gtest.h>

#include "core/command_types.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::turn_state_test {
namespace {

// Checks the session record's busy and active answers, the state changes it refuses, the payload
// built from it, and the folding of connect option words into canonical values. The record tests
// set fields directly on a fresh record and read the outcome back, so each row stands alone. The
// option tests pass text straight to the connect functions and need no record. The idle payload
// test differs in depending on an environment variable, which it sets or clears for each row.
struct BusyCase {
  const char* name;
  TurnState state;
  std::function<void(SessionRecord&)> set;
  bool busy;
  bool active;
};

TEST(SessionRecordTest, BusyAndTurnActiveFollowTheTrackedWork) {
  // Neither flag implies the other: Connecting is busy with no active turn, and a leftover
  // Streaming state is an active turn with nothing to wait for. A permission id alone does not
  // make a Streaming record busy, but an open tool or a deferred stop reason does.
  const std::vector<BusyCase> cases = {
      {"idle", TurnState::Idle, {}, false, false},
      {"ready", TurnState::Ready, {}, false, false},
      {"connecting", TurnState::Connecting, {}, true, false},
      {"streaming left over", TurnState::Streaming, {}, false, true},
      {"streaming, one open tool", TurnState::Streaming,
       [](SessionRecord& r) { r.open_tool_ids.insert("t1"); }, true, true},
      {"streaming, permission only", TurnState::Streaming,
       [](SessionRecord& r) { r.pending_permission_request = 3; }, false, true},
      {"streaming, stop reason", TurnState::Streaming,
       [](SessionRecord& r) { r.pending_stop_reason = "end_turn"; }, true, true},
      {"awaiting permission", TurnState::AwaitingPermission, {}, true, true},
      {"ready with streaming message", TurnState::Ready,
       [](SessionRecord& r) { r.streaming_message_id = "m1"; }, true, true},
      {"ready, prompt in flight", TurnState::Ready,
       [](SessionRecord& r) { r.prompt_in_flight = true; }, true, true},
      {"ready, question gate", TurnState::Ready,
       [](SessionRecord& r) { r.pending_question_request = 9; }, true, true},
      {"disconnected, prompt in flight", TurnState::Disconnected,
       [](SessionRecord& r) { r.prompt_in_flight = true; }, true, false},
  };
  for (const auto& c : cases) {
    SessionRecord r;
    r.state = c.state;
    if (c.set) c.set(r);
    EXPECT_EQ(r.is_busy(), c.busy) << c.name;
    EXPECT_EQ(r.is_turn_active(), c.active) << c.name;
  }
}

TEST(SessionRecordTest, GuardedTransitionsRefuseOtherStatesAndChangeNothing) {
  struct Case {
    const char* event;
    TurnState from;
    bool allowed;
  };
  // begin_stream is tried from six states and passes only from Ready. The two failure events
  // differ in reach: connect_failed is refused from Ready, where fail_with is allowed.
  const std::vector<Case> cases = {
      {"begin_stream", TurnState::Ready, true},
      {"begin_stream", TurnState::Streaming, false},
      {"begin_stream", TurnState::AwaitingPermission, false},
      {"begin_stream", TurnState::Disconnected, false},
      {"begin_stream", TurnState::Idle, false},
      {"begin_stream", TurnState::Connecting, false},
      {"connect_failed", TurnState::Connecting, true},
      {"connect_failed", TurnState::Ready, false},
      {"connect_failed", TurnState::Streaming, false},
      {"fail_with", TurnState::Ready, true},
      {"fail_with", TurnState::AwaitingPermission, true},
      {"fail_with", TurnState::Idle, false},
      {"fail_with", TurnState::Disconnected, false},
  };
  // Each record starts with this older error, so a refused transition that still overwrote
  // last_error would show as now in place of before.
  const SessionError earlier{SessionErrorCode::AGENT_CRASHED, "before"};
  const SessionError error{SessionErrorCode::CONNECT_FAILED, "now"};
  for (const auto& c : cases) {
    SessionRecord r;
    r.state = c.from;
    r.last_error = earlier;
    const std::string event = c.event;
    // Any event text other than the first two runs fail_with, so a new row for another transition
    // needs its own branch here.
    auto outcome = event == "begin_stream"     ? r.begin_stream()
                   : event == "connect_failed" ? r.connect_failed(error)
                                               : r.fail_with(error);
    // The label is also the tail of the expected error text, so rewording it changes what the
    // refusal check compares.
    const std::string label = event + " from " + std::string(turn_state_name(c.from));
    if (c.allowed) {
      EXPECT_TRUE(outcome) << label;
      if (event != "begin_stream") {
        EXPECT_EQ(r.state, TurnState::Disconnected) << label;
        EXPECT_EQ(r.last_error->message, "now") << label;
      } else {
        EXPECT_EQ(r.state, TurnState::Streaming) << label;
      }
    } else {
      // A fatal assertion is needed here, because the next line reads error(), which a successful
      // outcome does not hold.
      ASSERT_FALSE(outcome) << label;
      EXPECT_EQ(outcome.error(), "invalid transition: " + label);
      EXPECT_EQ(r.state, c.from) << label;
      EXPECT_EQ(r.last_error->message, "before") << label;
    }
  }
}

// The parameter is ordered_json because it iterates in insertion order. Plain nlohmann::json sorts
// its keys, which would hide the order being tested.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, _] : j.items()) out.push_back(k);
  return out;
}

TEST(SessionStatePayloadTest, KeysKeepTheirOrderInEveryState) {
  const std::vector<std::string> order = {"sessionId", "agentSessionId",     "state",
                                          "lastError", "streamingMessageId", "backend",
                                          "modelId",   "projectPath",        "title"};
  const std::vector<std::pair<TurnState, std::string>> states = {
      {TurnState::Idle, "idle"},
      {TurnState::Connecting, "connecting"},
      {TurnState::Ready, "ready"},
      {TurnState::Streaming, "streaming"},
      {TurnState::AwaitingPermission, "awaiting_permission"},
      {TurnState::Disconnected, "disconnected"}};
  for (const auto& [state, word] : states) {
    SessionRecord r;
    r.session_id = "s1";
    r.state = state;
    // Only the disconnected row carries an error, yet lastError is expected among the keys in
    // every state.
    if (state == TurnState::Disconnected)
      r.last_error = SessionError{SessionErrorCode::PROCESS_LIMIT, "full"};
    auto payload = state_record(r);
    EXPECT_EQ(keys_of(payload), order) << word;
    EXPECT_EQ(payload["state"], word);
    // Conversion to the command layer's JSON type must keep the order too; a sorting type would
    // put agentSessionId first and change the text.
    EXPECT_EQ(vorrel::commands::Json(payload).dump(), payload.dump());
  }
  SessionRecord failed;
  failed.state = TurnState::Disconnected;
  failed.last_error = SessionError{SessionErrorCode::PROCESS_LIMIT, "full"};
  EXPECT_EQ(state_record(failed)["lastError"].dump(),
            R"({"code":"PROCESS_LIMIT","message":"full"})");
}

TEST(SessionStatePayloadTest, IdlePayloadNamesTheBackendTheEnvironmentSelects) {
  ::vorrel::testing::ScopedEnv env;
  // Letter case is ignored, but the value is neither trimmed nor matched by prefix: MoCk selects
  // mock_acp, while a leading space or a trailing s gives the same backend as an unset variable.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "vorrel_agent_stdio"},
      {"mock", "mock_acp"},
      {"MoCk", "mock_acp"},
      {" mock", "vorrel_agent_stdio"},
      {"mocks", "vorrel_agent_stdio"}};
  for (const auto& [value, backend] : cases) {
    // Clearing the variable explicitly matters, since a value from the surrounding environment
    // would otherwise decide the unset row.
    if (value)
      env.set("VORREL_APP_ACP", *value);
    else
      env.unset("VORREL_APP_ACP");
    auto idle = idle_state_record();
    EXPECT_EQ(idle["backend"], backend) << value.value_or("(unset)");
    EXPECT_EQ(idle["title"], "");
    EXPECT_TRUE(idle["sessionId"].is_null());
  }
}

TEST(ConnectOptionsTest, PermissionPolicyWordsFoldToTheirCanonicalText) {
  // Case, outer spaces and separators are ignored, and synonyms meet in one word: YOLO and
  // BYPASS_PERMISSIONS both become always_approve. Empty or unknown text gives ask instead of an
  // error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BYPASS_PERMISSIONS", "always_approve"},
      {"always-approve", "always_approve"},
      {"YOLO", "always_approve"},
      {"Allow-For-Session", "allow_for_session"},
      {"allow_session", "allow_for_session"},
      {" dont-ask ", "dont_ask"},
      {"accept-edits", "accept_edits"},
      {"allowOnce", "allow_once"},
      {"AUTO", "auto"},
      {"deny", "deny"},
      {"ASK", "ask"},
      {"", "ask"},
      {"whatever", "ask"}};
  for (const auto& [text, canonical] : cases)
    EXPECT_EQ(connect::canonical_permission_policy(text), canonical) << text;
}

TEST(ConnectOptionsTest, SandboxProfilesNormaliseAndResolveThroughTheirSources) {
  // An empty result means that the text names no profile, as with inherit, app_default and blanks.
  // The hyphen counts here: Read-Only is recognised, readonly is not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> words = {
      {"Read-Only", "read-only"},    {" off ", "off"},           {"STRICT", "strict"},
      {"devbox", "devbox"},          {"workspace", "workspace"}, {"inherit", std::nullopt},
      {"app_default", std::nullopt}, {"   ", std::nullopt},      {"readonly", std::nullopt}};
  for (const auto& [text, profile] : words)
    EXPECT_EQ(connect::normalize_sandbox_profile(text), profile) << text;

  // The second argument wins if it names a profile, so DEVBOX beats strict. With inherit there,
  // the first argument decides, and when neither names one the result is workspace.
  EXPECT_EQ(connect::resolve_sandbox_profile("strict", std::string("inherit")), "strict");
  EXPECT_EQ(connect::resolve_sandbox_profile("app_default", std::nullopt), "workspace");
  EXPECT_EQ(connect::resolve_sandbox_profile("strict", std::string("DEVBOX")), "devbox");
}

TEST(ConnectOptionsTest, SpawnModelFollowsTheRouteAndTheProviders) {
  struct Case {
    std::optional<std::string> active;
    std::string model;
    std::string spawn;
  };
  // Blank text and the bare word vorrel, once trimmed, give the default vorrel-4.6, while a name
  // unknown to the providers passes through unchanged.
  const std::vector<Case> cases = {
      {std::nullopt, "", "vorrel-4.6"},
      {std::nullopt, "  vorrel ", "vorrel-4.6"},
      {std::nullopt, "vorrel-4.5", "vorrel-4.5"},
      {std::nullopt, "acme", "vorrel-4.6"},  // a provider's own id, route inactive
      {std::nullopt, "acme-large", "acme"},  // served by a provider's model list
      {std::nullopt, "upstream-x", "acme"},  // a provider's upstream model
      {std::nullopt, "other-model", "other-model"},
      {std::string("acme"), "vorrel-4.5", "acme"},  // the active custom route wins
  };
  for (const auto& c : cases) {
    // The routes are rebuilt for each row with the same single provider; only the active id
    // varies, so a changed result comes from the route or the model text.
    const connect::ProviderRoutes routes{
        .active_custom_id = c.active,
        .providers = std::vector<connect::ProviderInfo>{
            {"acme", "upstream-x", {"acme-large", "acme-small"}, std::nullopt}}};
    EXPECT_EQ(connect::resolve_spawn_model(c.model, routes), c.spawn) << c.model;
  }
  // Without a provider list acme is just an unknown name and is kept. In the table, where acme is
  // a listed but inactive provider, the same text gives vorrel-4.6.
  EXPECT_EQ(connect::resolve_spawn_model("acme", connect::ProviderRoutes{}), "acme");
  EXPECT_EQ(connect::remote_spawn_model(" "), "vorrel-4.6");
}

}  // namespace
}  // namespace vorrel::session_manager::turn_state_test
