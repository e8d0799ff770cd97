// What every connector shares: the setting lookup, the stop-aware waits and the reconnect schedule
// on the manual clock, failure texts without addresses or secrets, and the connector task's end.
#include "remote_im/channels/runtime.hpp"

#include <future>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "remote_im/bridge_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

TEST(ChannelRuntime, SettingLookupPrefersANonBlankSecret) {
  struct Case {
    std::map<std::string, std::string> secrets;
    Json options;
    std::optional<std::string> expect;
  };
  // A secret of blanks counts as absent and lets the option through; a filled one wins over it.
  // Both are trimmed, so " a " gives "a". An option that is a number or blank gives nothing, and
  // options that are an array instead of an object are treated as having no settings.
  const std::vector<Case> cases = {
      {{{"k", "  "}}, Json{{"k", "v"}}, "v"},
      {{{"k", " a "}}, Json{{"k", "v"}}, "a"},
      {{}, Json{{"k", " o "}}, "o"},
      {{}, Json{{"k", 5}, {"other", "x"}}, std::nullopt},
      {{{"k", ""}}, Json{{"k", "   "}}, std::nullopt},
      {{}, Json::array(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channels::secret_or_option(c.secrets, c.options, "k"), c.expect) << c.options.dump();
}

TEST(ChannelRuntime, ReconnectWaitsDoubleToAMinuteOnTheManualClock) {
  auto clock = std::make_shared<core::ManualClock>();
  // The clock is shared by the whole process, so the test puts the normal one back at its end;
  // otherwise later tests would wait on a clock that nobody moves.
  core::set_clock(clock);
  auto stop = std::make_shared<ShutdownSignal>();
  channels::ConnectorRun run{{}, "x", std::make_shared<InboundQueue>(), stop};
  run.instance.id = "x-1";
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> attempts;
  // The loop returns only after a stop, so it runs on its own thread while the test moves the
  // clock. The attempt list is used by both threads and needs the mutex.
  auto done = std::async(std::launch::async, [&] {
    channels::reconnect_loop(run, "t", "x: ", [&]() -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      attempts.push_back(core::clock().steady_now());
      // One healthy connection in the middle: the delay is not reset by it.
      if (attempts.size() == 4) return {};
      return std::unexpected("refused");
    });
  });
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return attempts.size();
  };
  // Returns the count itself instead of whether the wait worked, so a failed check shows how many
  // attempts there were.
  const auto wait_count = [&](std::size_t n) {
    (void)vorrel::testing::eventually([&] { return count() >= n; });
    return count();
  };
  std::vector<long> gaps;
  ASSERT_EQ(wait_count(1), 1u);
  // The delay doubles from 2 s. After 32 s the next step would be 64 s, which is cut to 60 s and
  // stays there.
  for (const long expected : {2L, 4L, 8L, 16L, 32L, 60L, 60L}) {
    const auto n = count();
    // The loop sets its deadline from the clock when the wait begins. Moving the clock before that
    // would push the deadline back, and the step below would not reach it.
    std::this_thread::sleep_for(30ms);  // the loop has begun its wait
    // The clock first stops 1 ms short of the deadline, where nothing may happen, and then takes
    // the last millisecond. This pins the delay exactly and not just roughly.
    clock->advance(std::chrono::seconds(expected) - 1ms);
    std::this_thread::sleep_for(60ms);
    ASSERT_EQ(count(), n) << "woke before " << expected << " s";
    clock->advance(1ms);
    ASSERT_EQ(wait_count(n + 1), n + 1) << "still waiting after " << expected << " s";
    // Locked only after wait_count has returned: that helper takes the same mutex, which can't be
    // locked twice by one thread.
    std::lock_guard lock(mutex);
    // n was the count before this wait and is therefore the index of the new attempt. The clock
    // moves by the two steps alone, 1.999 s and 0.001 s in the first round, so the gap comes out
    // as whole seconds.
    gaps.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(attempts[n] - attempts[n - 1]).count());
  }
  EXPECT_EQ(gaps, (std::vector<long>{2, 4, 8, 16, 32, 60, 60}));
  // A stop in the middle of a wait ends the loop although the clock stands still.
  std::this_thread::sleep_for(30ms);
  // No more time is added to the clock, so the loop can end only through the signal.
  stop->fire();
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready);
  core::set_clock(nullptr);
}

TEST(ChannelRuntime, StopAwareWaitEndsOnlyWhenTheClockGetsThere) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  ShutdownSignal stop;
  auto waited =
      std::async(std::launch::async, [&] { return channels::wait_unless_stopped(stop, 120s); });
  // Real time passes here but the manual clock stands still, so the wait must not end. It also
  // gives the other thread time to begin the wait before the clock is moved.
  EXPECT_EQ(waited.wait_for(80ms), std::future_status::timeout);
  clock->advance(120s);
  ASSERT_EQ(waited.wait_for(2s), std::future_status::ready);
  // True means that the whole time went by; false, below, means that a stop cut the wait short.
  EXPECT_TRUE(waited.get());
  stop.fire();
  // A signal that has already fired ends the wait at once. This call runs on the test's own
  // thread, where nobody could move the clock for it.
  EXPECT_FALSE(channels::wait_unless_stopped(stop, 120s));
  core::set_clock(nullptr);
}

TEST(ChannelRuntime, FailureTextsCarryNeitherAddressNorSecret) {
  // The map holds more than secrets: the instance id and the allowed sender are in it too. Masking
  // each value would make the text useless for finding the instance, so these two must stay
  // readable.
  const std::map<std::string, std::string> secrets = {{"bot_token", "123456:AAbbCCddEEffGGhhIIjj"},
                                                      {"_instance_id", "telegram-default"},
                                                      {"allow_from", "@alice:example"}};
  // The token comes twice, once inside the address and once by itself, so removing addresses alone
  // would not be enough.
  const auto text = channels::failure_text(
      "Could not connect to https://api.example/bot123456:AAbbCCddEEffGGhhIIjj/getUpdates?"
      "offset=0 (telegram-default, @alice:example): timed out; token 123456:AAbbCCddEEffGGhhIIjj",
      secrets);
  // Looks for the first part of the token, so a mask that leaves its beginning in place also
  // fails.
  EXPECT_EQ(text.find("AAbbCCdd"), std::string::npos) << text;
  EXPECT_EQ(text.find("api.example"), std::string::npos) << text;
  EXPECT_NE(text.find("[REDACTED]"), std::string::npos) << text;
  EXPECT_NE(text.find("telegram-default"), std::string::npos) << text;
  EXPECT_NE(text.find("@alice:example"), std::string::npos) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

class ConnectorTaskTest : public BridgeTest {
 protected:
  // The instance is stored first, because the task records its end on the stored entry. The call
  // returns when the connector has ended, so a test that needs a running one puts it on another
  // thread.
  void run_one(const std::string& id, const std::string& kind, SecretMap secrets) {
    store({instance(id, kind, "42")}, {{id, secrets}});
    ChannelInstance i;
    i.id = id;
    i.channel = kind;
    i.secrets = std::move(secrets);
    i.secrets["_instance_id"] = id;
    channels::ConnectorRun run{i, kind, std::make_shared<InboundQueue>(), stop_};
    channels::run_instance(std::move(run));
  }
  // Reads the file again on each call, so the checks see what was saved and not a copy in memory.
  std::optional<ChannelInstanceDto> stored(const std::string& id) {
    for (const auto& d : load_channels_file())
      if (d.id == id) return d;
    return std::nullopt;
  }
  // Shared by the runs of one test: once fired, it stops those that come later as well.
  std::shared_ptr<ShutdownSignal> stop_ = std::make_shared<ShutdownSignal>();
};

TEST_F(ConnectorTaskTest, AnErrorEndRecordsTheMaskedTextOnTheInstance) {
  // This connector fails at once, with the secret inside an address and again outside it.
  channels::register_connector("failing", [](channels::ConnectorRun) {
    return std::expected<void, std::string>(std::unexpected(
        "failing: refused at https://h.example/x?key=sekrit-value-1 for sekrit-value-1"));
  });
  logging::Capture logs;
  run_one("f-1", "failing", {{"key", "sekrit-value-1"}});
  const auto dto = stored("f-1");
  ASSERT_TRUE(dto);
  EXPECT_EQ(dto->status, "error");
  ASSERT_TRUE(dto->last_error);
  EXPECT_EQ(dto->last_error->find("sekrit"), std::string::npos) << *dto->last_error;
  EXPECT_EQ(dto->last_error->find("h.example"), std::string::npos) << *dto->last_error;
  // The log line is built from the stored error, so both places must carry the same masked text.
  const auto record = logs.find("channel connector exited: " + *dto->last_error);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->target, "vorrel_app_lib::remote_im::channels");
}

TEST_F(ConnectorTaskTest, DispatchIsExactAndTheGenericLoopNeedsASecret) {
  std::atomic<int> platform_runs{0};
  // Registered in lower case while the instances below say "Telegram". The lookup minds the case,
  // so they get the generic loop and this counter has to stay at 0.
  channels::register_connector("telegram", [&](channels::ConnectorRun) {
    platform_runs.fetch_add(1);
    return std::expected<void, std::string>{};
  });
  logging::Capture logs;
  // Without a secret the generic loop ends at once with an error, so the call can run on the
  // test's own thread.
  run_one("g-1", "Telegram", {});
  EXPECT_EQ(platform_runs.load(), 0);
  auto dto = stored("g-1");
  ASSERT_TRUE(dto && dto->last_error);
  EXPECT_EQ(*dto->last_error, "Telegram: no secrets");
  EXPECT_TRUE(logs.find("channel connector exited: Telegram: no secrets"));

  // With a secret it stays up until the stop, and a stop ends it without a record.
  auto running = std::async(std::launch::async, [&] { run_one("g-2", "Telegram", {{"t", "x"}}); });
  // Still running after 100 ms: with a secret the generic loop waits for the stop and does not
  // return by itself.
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  stop_->fire();
  ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
  dto = stored("g-2");
  ASSERT_TRUE(dto);
  // An end brought about by a stop is no failure, so the status is not turned to "error" and no
  // text is recorded.
  EXPECT_EQ(dto->status, "configured");
  EXPECT_FALSE(dto->last_error);
  EXPECT_EQ(platform_runs.load(), 0);
}

}  // namespace
}  // namespace vorrel::remote_im::testing
