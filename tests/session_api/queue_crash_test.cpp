// The send queue across a kill of the host: posts from several clients reach a busy chat of the
// real application (the agent stand-in keeps its first turn open), the host is killed (SIGKILL)
// in the middle of the burst, and every post it answered as queued is on the disk once; the host
// started again finds them there, sends the head of the queue and answers a post repeated with
// its key as before.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "http_call.hpp"
#include "platform/headless_app.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/send_queue.hpp"
#include "store/commit_log.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_api {
namespace {

using namespace std::chrono_literals;

class SessionApiQueueKill : public vorrel::testing::StandinTest {
 protected:
  // What is left of the test's time, at most `most`: every wait of a test takes its bound from
  // here, so that a host that stalls fails the test in the step it stalled in, within the time
  // CTest gives a test (300 s), instead of having the test killed with nothing said.
  std::chrono::milliseconds left(std::chrono::milliseconds most) const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until_ - std::chrono::steady_clock::now());
    return std::clamp(rest, std::chrono::milliseconds(0), most);
  }

  // The endpoint the host started on `root` published (a new one for each start).
  std::optional<EndpointFile> endpoint_of(int pid) {
    std::optional<EndpointFile> found;
    (void)vorrel::testing::eventually(
        [&] {
          found = read_endpoint_file();
          return found && found->pid == static_cast<std::uint32_t>(pid);
        },
        left(60s));
    if (found && found->pid != static_cast<std::uint32_t>(pid)) return std::nullopt;
    return found;
  }

  // The host started on the stand-in's data root for a new chat titled `title`, with the turn
  // endpoint of the chat it published and the headers its token asks for.
  struct Started {
    std::unique_ptr<vorrel::testing::HeadlessApp> app;
    std::string session_id;
    std::string url;
    std::vector<std::string> headers;
  };
  std::expected<Started, std::string> start_chat(const std::string& title) {
    auto row = store::create_session(std::nullopt, title, false);
    if (!row) return std::unexpected(row.error());
    auto app = vorrel::testing::start_headless(standin.data_root());
    if (!app) return std::unexpected("the host did not start");
    auto endpoint = endpoint_of(app->child.pid());
    if (!endpoint) return std::unexpected("the host published no endpoint");
    return Started{std::move(app),
                   row->id,
                   endpoint->url + "/v1/sessions/" + row->id + "/turns",
                   {"Authorization: Bearer " + endpoint->token, "Content-Type: application/json"}};
  }

  // Clients post `prompt(client, index)` at the chat, `per_client` each, until the host is gone;
  // `answered(prompt, reply)` sees every answer (under one lock). The host is killed (SIGKILL)
  // once `kill_after` posts are answered.
  template <class Prompt, class Answered>
  void post_until_killed(Started& started, int clients, int per_client, int kill_after,
                         Prompt&& prompt, Answered&& answered) {
    std::mutex mutex;
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < per_client; ++i) {
          const std::string text = prompt(c, i);
          auto r = testing::request("POST", started.url, started.headers, submission(text));
          if (r.status == 0) return;  // the host is gone
          ++answers;
          std::lock_guard lock(mutex);
          answered(text, r);
        }
      });
    }
    (void)vorrel::testing::eventually([&] { return answers.load() >= kill_after; }, left(60s));
    EXPECT_EQ(::kill(started.app->child.pid(), SIGKILL), 0);
    started.app->child.wait();
    for (auto& t : threads) t.join();
  }

  // The host started again on the stand-in's data root works the queue the kill left through:
  // every post in `answered` is then a prompt of the chat's journal exactly once, and no prompt
  // is there twice.
  void expect_each_once_after_a_restart(const std::string& session_id,
                                        const std::vector<std::string>& answered) {
    const auto prompts_in_journal = [&] {
      store::journal_book::discard_all();
      std::map<std::string, int> seen;
      for (const auto& m : store::load_messages(session_id))
        if (m.role == "user") ++seen[m.content];
      return seen;
    };
    auto again = vorrel::testing::start_headless(standin.data_root());
    ASSERT_TRUE(again);
    std::map<std::string, int> seen;
    std::optional<std::size_t> queued;  // what the queue held at the last look
    const bool worked_through = vorrel::testing::eventually(
        [&] {
          auto queue = queue_items_on_disk();
          queued = queue ? std::optional(queue->size()) : std::nullopt;
          if (!queue || !queue->empty()) return false;
          seen = prompts_in_journal();
          return std::all_of(answered.begin(), answered.end(),
                             [&](const auto& p) { return seen.contains(p); });
        },
        left(150s));
    ::kill(again->child.pid(), SIGKILL);
    again->child.wait();
    seen = prompts_in_journal();
    const auto missing = std::count_if(answered.begin(), answered.end(),
                                       [&](const auto& p) { return !seen.contains(p); });
    // An empty queue with answered posts missing from the journal is a loss, not a slow drain.
    EXPECT_TRUE(worked_through) << "the queue left by the kill was not worked through: "
                                << (queued ? std::to_string(*queued) : "unreadable")
                                << " items still queued, " << missing << " of " << answered.size()
                                << " answered posts not in the journal";
    for (const auto& prompt : answered) {
      const auto it = seen.find(prompt);
      EXPECT_EQ(it == seen.end() ? 0 : it->second, 1)
          << "answered, then lost or doubled: " << prompt;
    }
    for (const auto& [prompt, count] : seen) EXPECT_EQ(count, 1) << "sent twice: " << prompt;
  }

  // A post of `prompt` under a key of its own.
  static std::string submission(const std::string& prompt) {
    return core::json::compact(core::json::Json{{"prompt", prompt}, {"idempotencyKey", prompt}});
  }

  // Whether the agent stand-in was handed a prompt holding `text`.
  bool agent_got(const std::string& text) {
    for (const auto& m : standin.received_messages())
      if (m.value("method", "") == "session/prompt" && m.dump().find(text) != std::string::npos)
        return true;
    return false;
  }

 private:
  const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + 240s;
};

TEST_F(SessionApiQueueKill, EveryPostAnsweredAsQueuedIsOnDiskOnceAfterAKill) {
  // The first prompt stays unanswered: the chat is busy from then on and every later post queues.
  standin.write_scenario(
      {{"steps", nlohmann::json::array({{{"expect", "session/prompt"}, {"noReply", true}}})}});
  auto started = start_chat("burst");
  ASSERT_TRUE(started) << started.error();
  const auto& session_id = started->session_id;
  auto first = testing::request("POST", started->url, started->headers, R"({"prompt":"first"})");
  ASSERT_EQ(first.status, 200) << first.body;

  constexpr int kClients = 8, kPerClient = 25, kKillAfter = 60;
  std::map<std::string, std::string> queued;  // prompt -> item id, of the posts answered 202
  post_until_killed(
      *started, kClients, kPerClient, kKillAfter,
      [](int c, int i) { return "burst " + std::to_string(c) + "-" + std::to_string(i); },
      [&](const std::string& prompt, const testing::Reply& r) {
        if (r.status != 202) return;
        auto body = core::json::parse(r.body);
        queued[prompt] = body ? body->value("queueItemId", "") : "";
      });
  ASSERT_GE(queued.size(), static_cast<std::size_t>(kKillAfter / 2))
      << "the burst reached the queue";

  // What a restart reads, once it has replayed the store's commit log as a start does (so that a
  // group the kill cut before its record, answered to no one, is gone as it is for the restart):
  // each queued post once, with the id it was answered with, and nothing that was not posted.
  (void)store::commit_log::replay_for_tests(standin.data_root());
  auto on_disk = queue_items_on_disk();
  ASSERT_TRUE(on_disk);
  std::map<std::string, int> seen;
  for (const auto& item : *on_disk) {
    EXPECT_EQ(item.session_id, session_id);
    EXPECT_TRUE(item.prompt.starts_with("burst ")) << item.prompt;
    EXPECT_EQ(++seen[item.prompt], 1) << "stored twice: " << item.prompt;
  }
  for (const auto& [prompt, id] : queued) {
    ASSERT_EQ(seen[prompt], 1) << "answered as queued, lost by the kill: " << prompt;
    auto it = std::find_if(on_disk->begin(), on_disk->end(),
                           [&](const auto& item) { return item.prompt == prompt; });
    EXPECT_EQ(it->item_id, id) << prompt;
  }

  // The host started again reads the same queue: its drain sends the head to the chat's agent.
  ASSERT_FALSE(on_disk->empty());
  const auto head = on_disk->front().prompt;
  auto again = vorrel::testing::start_headless(standin.data_root());
  ASSERT_TRUE(again);
  EXPECT_TRUE(vorrel::testing::eventually([&] { return agent_got(head); }, left(60s))) << head;
  // A client that posts again with its key is answered as before, and nothing is queued twice.
  auto restarted = endpoint_of(again->child.pid());
  ASSERT_TRUE(restarted);
  const std::vector<std::string> now = {"Authorization: Bearer " + restarted->token,
                                        "Content-Type: application/json"};
  const std::string again_url = restarted->url + "/v1/sessions/" + session_id + "/turns";
  for (const auto& [prompt, id] : queued) {
    auto r = testing::request("POST", again_url, now, submission(prompt));
    EXPECT_EQ(r.status, 202) << prompt << ": " << r.body;
    auto body = core::json::parse(r.body);
    EXPECT_EQ(body ? body->value("queueItemId", "") : "", id) << prompt;
  }
  auto left = queue_items_on_disk();
  ASSERT_TRUE(left);
  // The restarted host holds what it read but the head it sent, in the same order.
  const auto ids = [](auto first, auto last) {
    std::vector<std::string> out;
    for (; first != last; ++first) out.push_back(first->item_id);
    return out;
  };
  EXPECT_EQ(ids(left->begin(), left->end()), ids(on_disk->begin() + 1, on_disk->end()));
  ::kill(again->child.pid(), SIGKILL);
  again->child.wait();
}

// The chat works through the posts while they arrive (each reply comes at once), so that posts,
// takes and turn ends share the host's group commits; the host is killed (SIGKILL) in the middle
// of them and started again. Once the queue is worked through, every post answered 200 or 202 is
// a prompt of the chat's journal exactly once: none lost with the commits under way, none sent
// twice by a take the kill undid.
TEST_F(SessionApiQueueKill, EveryAnsweredPostIsInTheJournalOnceAfterAKillDuringGroupCommits) {
  standin.write_scenario({{"replyChunks", 1}, {"chunkInterval", 0}});
  auto started = start_chat("commits");
  ASSERT_TRUE(started) << started.error();

  constexpr int kClients = 8, kPerClient = 40, kKillAfter = 120;
  std::vector<std::string> answered;  // the posts answered 200 (sent) or 202 (queued)
  post_until_killed(
      *started, kClients, kPerClient, kKillAfter,
      [](int c, int i) { return "commit " + std::to_string(c) + "-" + std::to_string(i) + "."; },
      [&](const std::string& prompt, const testing::Reply& r) {
        if (r.status == 200 || r.status == 202) answered.push_back(prompt);
      });
  ASSERT_GE(answered.size(), static_cast<std::size_t>(kKillAfter / 2));

  expect_each_once_after_a_restart(started->session_id, answered);
}

// A backlog worked through one turn after another: the drain's take holds the next prompts of the
// chat in its sync, and each of them goes out after a take line that is written, not synced. The
// host is killed (SIGKILL) while it works through them and started again: every post answered 200
// or 202 is a prompt of the chat's journal exactly once, those the killed host sent included.
TEST_F(SessionApiQueueKill, EveryHeldPromptIsInTheJournalOnceAfterAKillInTheBacklog) {
  // The first turn lasts long enough for the backlog to queue; the later ones stream a little.
  standin.write_scenario(
      {{"steps", nlohmann::json::array({{{"expect", "session/prompt"},
                                         {"delay", 1.0},
                                         {"result", {{"stopReason", "end_turn"}}}}})},
       {"replyChunks", 2},
       {"chunkInterval", 0.02}});
  auto started = start_chat("backlog");
  ASSERT_TRUE(started) << started.error();
  auto& host = started->app;
  const auto& session_id = started->session_id;
  std::vector<std::string> answered;
  for (int i = 0; i < 30; ++i) {
    const std::string prompt = "backlog " + std::to_string(i) + ".";
    auto r = testing::request("POST", started->url, started->headers, submission(prompt));
    ASSERT_TRUE(r.status == 200 || r.status == 202) << r.status << ": " << r.body;
    answered.push_back(prompt);
  }
  // Killed once a few of the queued prompts went out, while the rest wait.
  const auto prompts_sent = [&] {
    int n = 0;
    for (const auto& m : standin.received_messages())
      if (m.value("method", "") == "session/prompt") ++n;
    return n;
  };
  ASSERT_TRUE(vorrel::testing::eventually([&] { return prompts_sent() >= 6; }, left(60s)));
  ASSERT_EQ(::kill(host->child.pid(), SIGKILL), 0);
  host->child.wait();
  ASSERT_LT(prompts_sent(), 31) << "the kill came before the backlog was worked through";

  expect_each_once_after_a_restart(session_id, answered);
}

// A queued prompt the drain has read while it connects the chat's agent anew (the first one ended
// with its turn, and each agent answers its chat's opening two seconds late): the host is killed
// (SIGKILL) in that moment, before the prompt went out, and started again. Every post answered 200
// or 202 is then a prompt of the chat's journal exactly once, the one the kill caught between the
// drain's read and its send included.
TEST_F(SessionApiQueueKill, APromptTakenBeforeItsSendIsInTheJournalOnceAfterAKill) {
  // Each agent opens its chat two seconds late, answers its first prompt a second later and then
  // ends: every next send connects, and its connect is slow.
  standin.write_scenario(
      {{"steps",
        nlohmann::json::array({{{"expect", {"session/new", "session/load"}}, {"delay", 2.0}},
                               {{"expect", "session/prompt"},
                                {"delay", 1.0},
                                {"result", {{"stopReason", "end_turn"}}}},
                               {{"exit", 0}}})}});
  auto started = start_chat("taken");
  ASSERT_TRUE(started) << started.error();
  std::vector<std::string> answered;
  for (const std::string prompt : {"taken 0.", "taken 1.", "taken 2."}) {
    auto r = testing::request("POST", started->url, started->headers, submission(prompt));
    ASSERT_TRUE(r.status == 200 || r.status == 202) << r.status << ": " << r.body;
    answered.push_back(prompt);
  }
  // The drain is connecting the chat anew for the next prompt: its agent was asked to open the
  // chat and has two seconds to go before it answers.
  const auto opens = [&] {
    int n = 0;
    for (const auto& m : standin.received_messages()) {
      const auto method = m.value("method", "");
      if (method == "session/new" || method == "session/load") ++n;
    }
    return n;
  };
  ASSERT_TRUE(vorrel::testing::eventually([&] { return agent_got("taken 0."); }, left(60s)));
  const int opened_before = opens();
  ASSERT_TRUE(vorrel::testing::eventually([&] { return opens() > opened_before; }, left(60s)));
  ASSERT_EQ(::kill(started->app->child.pid(), SIGKILL), 0);
  started->app->child.wait();
  ASSERT_FALSE(agent_got("taken 1.")) << "the kill came after the send";

  expect_each_once_after_a_restart(started->session_id, answered);
}

}  // namespace
}  // namespace vorrel::session_api
