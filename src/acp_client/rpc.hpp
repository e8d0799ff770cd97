#pragma once
// Our requests to the agent: ids, the table of requests waiting for their response, the wait
// with its time limit, and the completion of a prompt from the agent's prompt-complete notice
// when its response never comes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vorrel::acp_client {

class ActivityRecord;
class ReplyChannel;
struct AcpConnection;
using ConnectionPtr = std::shared_ptr<AcpConnection>;

using Reply = std::expected<nlohmann::json, std::string>;

// The sending end of one request's reply. Delivers at most once; dropping it undelivered closes
// the channel, which the waiter sees as "closed without a value".
class ReplySlot {
 public:
  ReplySlot() = default;
  explicit ReplySlot(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  ReplySlot(ReplySlot&& other) noexcept : channel_(std::move(other.channel_)) {}
  ReplySlot& operator=(ReplySlot&& other) noexcept;
  ~ReplySlot();
  void deliver(Reply value);

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

struct PendingRequest {
  std::string method;
  std::optional<std::string> session_id;
  ReplySlot reply;
};

struct ReplyWait {
  enum class State { Answered, Closed, TimedOut } state = State::Closed;
  Reply reply;
};

class RpcClient : public std::enable_shared_from_this<RpcClient> {
 public:
  explicit RpcClient(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  struct Ticket {
    std::uint64_t id = 0;
    std::shared_ptr<ReplyChannel> channel;
  };
  // Takes the next id and registers its entry (replacing one under the same id).
  Ticket open(std::string method, std::optional<std::string> session_id);
  // Waits for the ticket's reply at most `limit`; the entry stays on a time-out.
  boost::asio::awaitable<ReplyWait> wait(const Ticket& ticket, std::chrono::milliseconds limit);
  void forget(std::uint64_t id);
  // Removes and returns the entry of a response's id.
  std::optional<PendingRequest> take(std::uint64_t id);
  // Completes every waiting request with the text.
  void fail_all(const std::string& text);
  // Completes the waiting requests of one method with the text; the others stay. Their count.
  std::size_t fail_method(std::string_view method, const std::string& text);
  bool idle() const;

  // A prompt-complete notice came: the pending prompts it names are completed with its stop
  // reason once the agent has been quiet for `window`, unless their own response comes first.
  void arm_prompt_complete_fallback(const std::optional<std::string>& session_id,
                                    const std::string& stop_reason,
                                    std::shared_ptr<const ActivityRecord> activity,
                                    std::chrono::milliseconds window);

 private:
  boost::asio::awaitable<void> complete_prompts_later(
      std::vector<std::uint64_t> ids, std::string stop_reason,
      std::optional<std::string> session_id, std::shared_ptr<const ActivityRecord> activity,
      std::chrono::milliseconds window);
  bool any_prompt_pending(const std::vector<std::uint64_t>& ids) const;

  boost::asio::any_io_executor executor_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, PendingRequest> pending_;
};

boost::asio::awaitable<Reply> request_with_timeout(ConnectionPtr conn, std::string method,
                                                   nlohmann::json params,
                                                   std::uint64_t timeout_secs);
void fail_pending_requests(AcpConnection& conn, const std::string& text);
// Ends every pending "session/prompt" of the connection with an error carrying the text.
void abort_pending_prompts(AcpConnection& conn, const std::string& text);

}  // namespace vorrel::acp_client
