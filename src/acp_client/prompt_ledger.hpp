#pragma once
// What a connection knows of each agent session's prompts: the newest one sent, the ones the user
// stopped and which of those the agent has not answered yet.
//
// The agent sends a prompt's updates before its answer. Until a stopped prompt is answered, what
// the agent sends for its session is the stopped turn's: it is dropped, and the next prompt waits
// (within a bound counted from the stop) so that nothing of the stopped turn can be taken as the
// next one's. An agent may answer the stop at once while its stream still runs on: a turn's
// content (message chunks, tool calls, the agent's requests) that comes after the answer and
// before the next prompt goes out is the stopped turn's too, and the next prompt's wait lets that
// stream settle (a quiet spell, within the same bound). A next prompt that goes out once the bound
// has passed gives the stopped one up, and later prompts wait no more for it.
//
// What comes once the next prompt went out is told apart by the message and tool call ids the
// stopped turns used, remembered for the connection's life (the newest `kMaxStoppedIds` of them):
// an update that carries one is a stopped turn's whenever it comes. That holds for an agent whose
// ids name one message each: one seen to use a finished turn's id again in a later turn (it
// numbers each turn afresh) has its ids tell no turn apart, and only the timing rules hold for it.
// One that carries none cannot be told apart: while a given up prompt is open it is dropped; after
// that it is taken for the newer prompt's, since an agent that answered its stopped prompt and
// still sends id-less words of it after the next prompt went out says nothing that tells the two
// apart.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
  // After a stop and before the next prompt goes out, once the stopped prompt is answered: the
  // time of the stop and whether the agent's stream was heard from since the last `quiet` (nothing
  // otherwise).
  struct Settling {
    std::chrono::steady_clock::time_point stopped_at;
    std::uint64_t heard = 0;  // updates read for the session so far
    bool quiet = false;       // none since `quiet(session, heard)` was told last
  };
  std::optional<Settling> settling(const std::string& session_id) const;
  // The agent sent nothing for the session for a while after the stopped prompt's answer, up to
  // its `heard`th update.
  void quiet(const std::string& session_id, std::uint64_t heard);
  // Whether what the agent sends for the session, carrying these message or tool call ids (empty
  // ones are not looked at), belongs to a stopped turn, or cannot be told apart from what it sends:
  // such updates are dropped. `content` is a turn's content (a chunk, a tool call, a request of
  // the agent's), as against the session's state (its commands, modes, options). The ids are
  // remembered for the session's open prompts and, once stopped, for good.
  bool stopped_turn_owns(const std::optional<std::string>& session_id,
                         std::initializer_list<std::string_view> ids, bool content = true);
  // Whether any session has a stopped prompt unanswered, or is stopped with no prompt sent since:
  // a check without the lock, for each read of an update without an id.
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

  // How many ids of stopped turns a session keeps: enough for the messages and tool calls of many
  // turns; an agent that sends new ids without end has the oldest forgotten.
  static constexpr std::size_t kMaxStoppedIds = 4096;

 private:
  // Ids in the order they were learnt, the oldest forgotten past a bound.
  struct BoundedIds {
    std::set<std::string, std::less<>> set;
    std::deque<std::string_view> order;  // views of `set`'s own strings
    bool contains(std::string_view id) const { return set.contains(id); }
    void add(std::string_view id, std::size_t bound);
  };
  struct Session {
    std::uint64_t newest = 0;
    std::uint64_t stopped_through = 0;  // prompts up to it were stopped
    std::chrono::steady_clock::time_point stopped_at{};
    // Stopped, and no prompt went out since: a turn's content is the stopped turn's.
    bool after_stop = false;
    std::uint64_t heard = 0, quiet_at = 0;  // updates read; `heard` when last found quiet
    std::set<std::uint64_t> open;           // sent, not yet over
    // The ids the prompt being served used (until it is stopped or over), and those the stopped
    // turns used.
    std::set<std::string, std::less<>> live_ids;
    BoundedIds stopped_ids;
    // The ids the turns that ended unstopped used, and whether a later turn used one of them
    // again: an agent that numbers each turn's messages afresh says by its ids nothing of which
    // turn a late update is, so for it they tell no turn apart.
    BoundedIds ended_ids;
    bool reuses_ids = false;
  };
  static bool stopped_open(const Session& s);
  // A stopped prompt is open and a newer one went out after it (it was given up).
  static bool given_up(const Session& s);
  // Whether the session counts in `any_stopped_open`.
  static bool counted(const Session& s);
  // Keeps the live ids and the count of sessions `counted` up to date after a change to `s`.
  void recount(Session& s, bool was_counted);

  mutable std::mutex mutex_;
  std::map<std::string, Session, std::less<>> sessions_;
  std::atomic<int> stopped_open_{0};
  std::map<std::string, int, std::less<>> loads_;  // open loads by session
  std::atomic<int> loading_{0};
};

}  // namespace vorrel::acp_client
