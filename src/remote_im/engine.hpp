#pragma once
// The chat message engine: decides what one chat message means and answers it.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accounts/billing.hpp"
#include "accounts/profiles.hpp"
#include "core/json.hpp"
#include "core/once_signal.hpp"
#include "remote_im/bindings.hpp"
#include "remote_im/limiter.hpp"
#include "remote_im/outbound.hpp"
#include "remote_im/scope.hpp"
#include "remote_im/slash.hpp"
#include "store/journal.hpp"

namespace vorrel::remote_im {

struct InboundMessage {
  std::string channel;  // channel kind: "telegram", "feishu", …
  std::string instance_id;
  std::string message_id;
  std::string chat_id;
  std::string chat_type;  // "group" or "p2p"
  std::string sender_id;
  std::string text;  // button presses: "__card_action__:" + payload
  std::optional<std::string> thread_id;
  bool mentioned = false;
};

struct ChannelInstance {
  std::string id;
  std::string channel;
  std::string name;
  core::json::Json options = core::json::Json::object();
  core::json::Json acl = core::json::Json::object();
  core::json::Json project_scope = "all_trusted";
  std::map<std::string, std::string> secrets;
  bool enabled = true;
};

// One-shot cancellation shared by the registry (sending side) and the turn (receiving side).
using CancelSignal = core::OnceSignal;

class TurnRegistry {
 public:
  void add(const std::string& key, std::uint64_t generation, std::shared_ptr<CancelSignal> signal);
  bool remove(const std::string& key, std::uint64_t generation);
  std::size_t cancel(const std::string& key);
  // Cancels every turn of every conversation.
  std::size_t cancel_all();
  std::size_t running(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::uint64_t, std::shared_ptr<CancelSignal>>> turns_;
};

// A registered turn; releasing (or dropping) it removes it from the registry.
class TurnHandle {
 public:
  TurnHandle(std::string key, std::shared_ptr<TurnRegistry> registry, std::uint64_t generation,
             std::shared_ptr<CancelSignal> signal);
  TurnHandle(TurnHandle&& other) noexcept;
  TurnHandle& operator=(TurnHandle&& other) noexcept;
  TurnHandle(const TurnHandle&) = delete;
  TurnHandle& operator=(const TurnHandle&) = delete;
  ~TurnHandle();

  // False when a stop had already removed the turn.
  bool release();
  std::uint64_t generation() const { return generation_; }
  const std::shared_ptr<CancelSignal>& signal() const { return signal_; }

 private:
  std::string key_;
  std::shared_ptr<TurnRegistry> registry_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<CancelSignal> signal_;
};

// One agent run of a chat turn.
struct RunRequest {
  std::string work_dir;
  std::optional<std::string> resume_session;
  std::string prompt;
  bool allow_remote_yolo = false;
  std::shared_ptr<CancelSignal> cancel;
  // Told the id of each agent process as it starts (the leader of a process group of its own).
  std::function<void(pid_t)> on_agent_start;
};

struct RunResult {
  std::string final_text;
  std::optional<std::string> error;
  std::optional<std::string> session_id;
  std::optional<ContextUsageSnapshot> usage;
  std::optional<ContextCompactSnapshot> compact;
  bool cancelled = false;
};

// Runs the agent CLI for one turn; ends early with `cancelled` when the signal fires.
using TurnRunner = std::function<RunResult(const std::string& agent_cli, const RunRequest&)>;

// A session of a project that a chat can resume.
struct ResumableSession {
  std::string id;
  std::string title;
  std::string updated_at;
  std::string project_id;
  std::optional<std::string> agent_session_id;
};

struct SavedAccountRef {
  std::string id;
  std::string label;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
};

struct PendingPick {
  enum class Kind { Project = 0, Session = 1, Account = 2 };
  Kind kind = Kind::Project;
  std::vector<ResumableSession> sessions;
  std::vector<SavedAccountRef> accounts;
};

// The App-session record of a finished chat turn (user text, reply, error flag, channel kind);
// gives the binding back, its App session filled in. Absent: nothing is recorded.
struct AppSessionRecorder {
  std::function<ScopeBinding(const ScopeBinding&, const std::string& user_text,
                             const std::string& reply, bool is_error, const std::string& channel)>
      mirror_turn;
  std::function<void(const ScopeBinding&, const ContextCompactSnapshot&)> append_compact_marker;
};

struct ImEngine {
  std::shared_ptr<ScopeBindingStore> bindings;
  std::shared_ptr<outbound::OutboundTable> outbound;
  TurnRunner runner;
  AppSessionRecorder app_sessions;
  // The sessions of a project that a chat may resume, newest first; none when unset.
  std::function<std::vector<ResumableSession>(const std::optional<std::string>& project_id)>
      resumable_sessions;
  bool allow_remote_yolo = false;

  mutable std::mutex instances_mutex;
  std::map<std::string, ChannelInstance> instances;

  mutable std::mutex picks_mutex;
  std::map<std::string, PendingPick> pending_picks;

  std::shared_ptr<TurnRegistry> turns = std::make_shared<TurnRegistry>();
  std::atomic<std::uint64_t> turn_counter{1};
  // Set when the bridge of this engine stops: its turns end without an answer and stay recorded
  // for the next start to answer as interrupted.
  std::atomic<bool> stopping{false};

  std::mutex limiter_mutex;
  InboundRateLimiter limiter;

  mutable std::mutex language_mutex;
  std::string language = "en";
  // Reads the reply language for each message; the settings file's when unset.
  std::function<std::string()> language_source;
};

namespace engine {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::engine";

std::string scope_key(const ImEngine& engine, const InboundMessage& message);
std::string sender_key(std::string_view channel, std::string_view instance_id,
                       std::string_view sender_id);
std::string rate_key(const InboundMessage& message);
TurnHandle begin_turn(ImEngine& engine, const std::string& key);
std::size_t cancel_turns(TurnRegistry& registry, const std::string& key);

std::string reply_language(const ImEngine& engine);
bool mention_required(const core::json::Json& options, const core::json::Json& acl);

// The one path of every plain-text answer: to the chat (as a reply, in the thread), else once
// to the sender.
outbound::SendResult reply(const ImEngine& engine, const InboundMessage& message,
                           const std::string& text);

// Handles one message; `turn` is the pump's registration (none for Help and Stop).
void handle(ImEngine& engine, const InboundMessage& message, std::optional<TurnHandle> turn);

void handle_slash_command(const slash::SlashCommand& command, std::optional<TurnHandle> turn,
                          ImEngine& engine, const InboundMessage& message, const std::string& key,
                          const std::string& default_work_dir);

struct CardAction;
void handle_card_action(ImEngine& engine, const CardAction& action, const InboundMessage& message);
// Another page of a Telegram picker; other channels and menus: nothing.
void handle_page_action(ImEngine& engine, const CardAction& action, const InboundMessage& message,
                        const ScopeBinding& current);

void run_agent_turn(ImEngine& engine, const InboundMessage& message, const std::string& text,
                    const std::string& key, const std::string& default_work_dir,
                    std::optional<TurnHandle> turn);

std::vector<ScopedProject> instance_projects(const ImEngine& engine,
                                             const std::string& instance_id);
std::string default_work_dir(const ImEngine& engine, const std::string& instance_id);

std::optional<ScopeBinding> lookup_binding(const ImEngine& engine, const std::string& key);
ScopeBinding binding_or_default(ImEngine& engine, const std::string& key,
                                const std::string& default_work_dir);
void save_binding(ImEngine& engine, const std::string& key, ScopeBinding binding);
void remove_binding(ImEngine& engine, const std::string& key);
void clear_pending_picks(ImEngine& engine, const std::string& key, const InboundMessage& message);
void set_pending_pick(ImEngine& engine, const std::string& key, const InboundMessage& message,
                      const PendingPick& pick);

// The folder and the agent session that the next turn resumes (none: a new one).
std::optional<std::string> turn_target(const ScopeBinding& binding);
ScopeBinding binding_after_turn(const ScopeBinding& binding,
                                const std::optional<std::string>& agent_session_id);
ContextUsageSnapshot usage_after_compaction(std::uint64_t tokens);

bool instance_uses_cards(const ImEngine& engine, const InboundMessage& message);
// A picker card to the message's chat and thread (as a reply to it when `as_reply`).
outbound::SendResult send_picker(const ImEngine& engine, const InboundMessage& message,
                                 core::json::Json card, bool as_reply = true);
// Replaces the menu of the card the message came from; a new card when that cannot be done.
void edit_picker(const ImEngine& engine, const InboundMessage& message, core::json::Json menu);
std::string trusted_projects_text(const std::vector<ScopedProject>& projects,
                                  std::string_view code);
std::string session_list_text(const std::vector<ResumableSession>& sessions, std::string_view code);
void handle_project_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir,
                            const std::optional<std::string>& query);
void handle_resume_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                           const std::string& default_work_dir,
                           const std::optional<std::string>& query);
void handle_account_command(ImEngine& engine, const InboundMessage& message,
                            const std::optional<std::string>& query);
// The accounts: only for the instance's `adminFrom` senders; refuses the others in the chat.
bool account_admin(ImEngine& engine, const InboundMessage& message);
void handle_account_page(ImEngine& engine, const InboundMessage& message, const std::string& key,
                         std::uint64_t page);

// One line of the account listing.
struct AccountRow {
  std::optional<double> remaining_percent, used_percent;
  account_profiles::SavedAccount account;
  std::optional<std::string> plan;
  std::optional<std::string> error;
  bool active = false;
};
// Rounded to a whole number (a half to the even neighbour) and "%".
std::string percent_text(double value);
AccountRow snapshot_quota_row(const account_profiles::SavedAccount& account, bool active,
                              bool english);
// One row per saved account, all quotas fetched at once; the CLI's own row when none is saved.
std::vector<AccountRow> collect_account_rows(
    const ImEngine& engine, const std::optional<std::string>& active_id,
    const std::vector<account_profiles::SavedAccount>& saved);
std::string account_list_text(const std::vector<AccountRow>& rows, std::string_view code);
std::string quota_line(const account::BillingSnapshot& billing, std::string_view code);
// Switches the agent CLI's sign-in, recycles every agent and replies once.
void switch_account(ImEngine& engine, const std::string& id, const InboundMessage& message);

void handle_compact_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir,
                            const std::optional<std::string>& note,
                            std::optional<TurnHandle>& turn);
std::string group_thousands(std::uint64_t value);
ContextCompactSnapshot compact_snapshot_or_manual(
    const std::optional<ContextCompactSnapshot>& event, std::optional<std::uint64_t> before,
    const std::optional<ContextUsageSnapshot>& usage, const std::optional<std::string>& note);
std::optional<ContextUsageSnapshot> usage_after_compact(
    const std::optional<ContextUsageSnapshot>& usage, const ContextCompactSnapshot& compact);
std::string compact_summary(const ContextCompactSnapshot& compact);

// "/context": the report of a binding and the journal of its App session.
ContextCompactSnapshot parse_compact_marker(std::string_view content);
// Characters of the visible messages (not tool rows or turn markers) divided by 4, rounded up.
std::uint64_t estimate_transcript_tokens(std::span<const store::ChatMessageStored> messages);
std::string context_report(const ScopeBinding& binding,
                           const std::vector<store::ChatMessageStored>& journal,
                           std::string_view code);
void handle_context_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir);

std::string agent_cli_path();
// Pieces of at most 3500 characters.
std::vector<std::string> split_reply(std::string_view text);
std::string help_text(std::string_view code);

}  // namespace engine
}  // namespace vorrel::remote_im
