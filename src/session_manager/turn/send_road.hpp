#pragma once
// The send road: one user message becomes an agent turn. `SendRoad` is the managed service that
// reaches each session with its owner (the turn's scratch state among what it holds) and holds the
// hooks through which the neighbours it cannot see (the image pre-pass, the journal
// reconciliation) are reached; each of those does
// nothing until wired. The connect lock, the connect queue and the promotion are the session
// manager's own unless a hook replaces them.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/turn/message_text.hpp"

namespace vorrel::session_manager {

inline constexpr std::chrono::seconds kConnectLockDeadline{90};

struct SendRequest {
  std::optional<std::string> session_id;
  std::string text;
  std::optional<std::string> display_text;
  std::optional<std::vector<store::MessageAttachmentStored>> attachments;
  // The id the prompt's message takes in the journal (a new one when absent, or the kept one's).
  std::optional<std::string> message_id = std::nullopt;
};

// What the image pre-pass hands back.
struct ImageDescription {
  std::string final_text;
  std::string detail;
  bool ok = true;
};

struct ImageServices {
  // The notice applies: the active source is not "official" and the main route takes no images.
  std::function<bool()> notice_applies;
  process::ImagePathRules rules = process::default_image_path_rules();
  // The pre-pass (runs on every send); `progress` may be empty.
  std::function<boost::asio::awaitable<ImageDescription>(
      std::string prompt, std::function<void(std::string detail)> progress)>
      describe;
};

class SendRoad : public std::enable_shared_from_this<SendRoad> {
 public:
  static std::shared_ptr<SendRoad> create(std::shared_ptr<SessionManager> manager);
  ~SendRoad();

  SessionManager& manager() { return *manager_; }
  std::shared_ptr<SessionManager> manager_ptr() { return manager_; }
  // The sessions' owners (the manager's).
  SessionOwners& owners() { return manager_->owners(); }

  // The send path. Returns the session's state payload (keys in order) or the error text.
  boost::asio::awaitable<StateResult> send_message_state(App& app, SendRequest request);
  // The same written as JSON.
  boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> send_message(
      App& app, SendRequest request);
  // The session send command: connects first (through the connect queue) when the session has
  // no agent process anywhere, then sends.
  boost::asio::awaitable<StateResult> send_connected_state(App& app, SendRequest request);
  // The same written as JSON.
  boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> send_connected(
      App& app, SendRequest request);

  // Runs `f(record, owner)` under the session's owner's lock, wherever its record is (the live
  // slot or the background). False when neither holds it.
  bool with_session(const std::string& session_id,
                    const std::function<void(SessionRecord&, SessionOwner&)>& f);
  // "session://state" for the live session, "session://runtime" for a background one.
  void emit_state_or_runtime(App& app, const std::string& session_id);
  // The session's state (the live slot's when the session is in neither place).
  core::records::SessionStatePayload session_state_of(const std::string& session_id);
  nlohmann::ordered_json state_of(const std::string& session_id);
  void abandon_prepared_turn(const std::string& session_id);
  // Whether the session's record is in the live slot or the background with a live agent, or
  // parked.
  bool has_agent_anywhere(const std::string& session_id);
  // "CONNECT_FAILED: chat {id} has no live agent process — reconnect and retry".
  static std::string no_agent_text(const std::string& session_id);

  // The per-session turn lock (asynchronous, one holder). The guard releases it.
  using TurnLockGuard = std::shared_ptr<void>;
  boost::asio::awaitable<TurnLockGuard> lock_turn(App& app, const std::string& session_id);

  // --- hooks
  // Takes the connect lock within the deadline; nothing when it stays busy. Unwired: the manager's
  // connect lock.
  using ConnectLock = std::function<boost::asio::awaitable<std::optional<std::shared_ptr<void>>>(
      std::chrono::milliseconds deadline)>;
  // Connects a named session. Unwired: the connect queue (which also connects a new chat).
  using Connect = std::function<boost::asio::awaitable<std::expected<void, std::string>>(
      App& app, std::string session_id)>;
  // Merges the agent's own history into the journal; returns the number of messages changed.
  using Reconcile = std::function<std::size_t(const std::string& session_id)>;
  // Moves a parked or background session to where a prompt can reach it; an error text refuses
  // the send. Unwired: the pool's rules (live or background in place, parked to background
  // beside a busy live session, else into the live slot).
  using Promote = std::function<boost::asio::awaitable<std::expected<void, std::string>>(
      App& app, std::string session_id)>;
  void set_connect_lock(ConnectLock hook) { connect_lock_ = std::move(hook); }
  void set_connect(Connect hook) { connect_ = std::move(hook); }
  void set_reconcile(Reconcile hook) { reconcile_ = std::move(hook); }
  void set_promote(Promote hook) { promote_ = std::move(hook); }
  void set_image_services(ImageServices services) { image_ = std::move(services); }

  // What a setter gave, else the manager's services (`SessionManager::services`).
  Reconcile reconcile() const;
  ImageServices image_services() const;

 private:
  explicit SendRoad(std::shared_ptr<SessionManager> manager);
  // The connect lock within its deadline (the manager's, unless a hook replaces it).
  boost::asio::awaitable<std::optional<std::shared_ptr<void>>> lock_connect();
  // A connect that failed: its error text and the chat it was for, when one is known.
  struct ConnectFailure {
    std::string error;
    std::optional<std::string> session_id;
  };
  // Connects the named session, or a new chat without a name, through the connect queue.
  boost::asio::awaitable<std::expected<void, ConnectFailure>> connect_first(
      App& app, std::optional<std::string> session_id);
  // Journals the message of a send whose connect failed, so that nothing the user typed is lost,
  // and tells the page of the message and of the chat it now lists.
  void keep_unsent_message(App& app, const std::string& session_id, const SendRequest& request);
  boost::asio::awaitable<std::expected<void, std::string>> promote(App& app,
                                                                   const std::string& session_id);
  // Before a message of the chat goes out: waits (within the bound counted from the stop) for
  // the agent's answer to the prompt the user stopped. An agent still without one goes on with
  // it: its process is retired and the chat connected to a fresh one. True when it was.
  boost::asio::awaitable<std::expected<bool, ConnectFailure>> restart_if_deaf_to_stop(
      App& app, const std::string& session_id);

  std::shared_ptr<SessionManager> manager_;
  ConnectLock connect_lock_;
  Connect connect_;
  Reconcile reconcile_;
  Promote promote_;
  std::optional<ImageServices> image_;
};

}  // namespace vorrel::session_manager
