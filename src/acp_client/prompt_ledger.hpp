#pragma once
// What a connection knows of each agent session's prompts: the newest one sent, the ones the user
// stopped and which of those the agent has not answered yet.
//
// The agent sends a prompt's updates before its answer. Until a stopped prompt is answered, what
// the agent sends for its session is the stopped turn's: it is dropped, and the next prompt waits
// (within a bound counted from the stop) so that nothing of the stopped turn can be taken as the
// next one's. A next prompt that goes out once the bound has passed gives the stopped one up, and
// later prompts wait no more for it. Its late updates are then told apart by the message and tool
// call ids the stopped prompt used, which are remembered while a session's prompts are open; an
// update that carries none cannot be told apart and is dropped while the stopped prompt is open.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vorrel::acp_client {

class PromptLedger {
 public:
  // A "session/prompt" request of the session is about to go out.
  void sent(const std::string& session_id, std::uint64_t id);
  // The request is over: answered, failed or given up (calling it again changes nothing).
  void answered(const std::string& session_id, std::uint64_t id);
  // The user stopped the session's turn (now, by the process clock): every prompt sent for it so
  // far belongs to a turn that is over.
  void stopped(const std::string& session_id);
  // A newer prompt of the session went out before this one was answered, or the user stopped it:
  // its answer ends no turn.
  bool superseded(const std::string& session_id, std::uint64_t id) const;
  // When a stopped prompt of the session is still unanswered and no prompt went out since the
  // stop: the time of that stop, from which the next prompt's wait for the answer is counted.
  std::optional<std::chrono::steady_clock::time_point> unanswered_stop(
      const std::string& session_id) const;
  // Whether what the agent sends for the session, carrying these message or tool call ids (empty
  // ones are not looked at), belongs to a stopped prompt, or cannot be told apart from what it
  // sends: such updates are dropped. The ids are remembered for the session's open prompts.
  bool stopped_turn_owns(const std::optional<std::string>& session_id,
                         std::initializer_list<std::string_view> ids);
  // Whether any session has a stopped prompt unanswered: a check without the lock, for each read.
  bool any_stopped_open() const { return stopped_open_.load(std::memory_order_relaxed) > 0; }

  // A "session/load" of the session is about to go out / is over. While it is open, the agent
  // replays the session's history: its message chunks and tool calls are the replay's, written
  // before the answer, and are dropped as they are read, so that none can wait in a queue until
  // the next turn has begun and be taken for its own.
  void loading(const std::string& session_id);
  void loaded(const std::string& session_id);
  bool replaying(const std::optional<std::string>& session_id) const;
  // Whether any session is being loaded: a check without the lock, for each read.
  bool any_loading() const { return loading_.load(std::memory_order_relaxed) > 0; }

 private:
  struct Session {
    std::uint64_t newest = 0;
    std::uint64_t stopped_through = 0;  // prompts up to it were stopped
    std::chrono::steady_clock::time_point stopped_at{};
    std::set<std::uint64_t> open;  // sent, not yet over
    // The message and tool call ids the open prompts used: those up to `stopped_through` only
    // once a newer one went out (what comes then is not known to be either's).
    std::set<std::string, std::less<>> ids;
  };
  static bool stopped_open(const Session& s);
  // A stopped prompt is open and a newer one went out after it (it was given up).
  static bool given_up(const Session& s);
  // Keeps the ids and the count of sessions with a stopped prompt open up to date after a change
  // to `s`.
  void recount(Session& s, bool was_open);

  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::atomic<int> stopped_open_{0};
  std::map<std::string, int, std::less<>> loads_;  // open loads by session
  std::atomic<int> loading_{0};
};

}  // namespace vorrel::acp_client
