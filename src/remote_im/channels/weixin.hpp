#pragma once
// Weixin over the iLink bot API: the per-peer context tokens every reply needs, the cursor of
// the long poll, and what one polled message means for the engine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::weixin {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::weixin";

// <data root>/remote/weixin/<instance id>.
std::filesystem::path state_dir(const std::string& instance_id);

// The latest context token of a peer, kept in memory and, for an instance id that may name a
// folder, in its "context_tokens.json". Empty peers or tokens are not kept.
void save_context_token(const std::string& instance_id, const std::string& peer,
                        const std::string& token);
std::optional<std::string> lookup_context_token(const std::string& instance_id,
                                                const std::string& peer);

// The poll cursor of "get_updates_buf.txt" (empty when there is none).
std::string load_cursor(const std::string& instance_id);
void save_cursor(const std::string& instance_id, const std::string& cursor);

// The long poll's time-out in milliseconds: the setting's digits, else the option's
// non-negative integer, else 35000.
std::uint64_t long_poll_timeout_ms(const std::optional<std::string>& setting,
                                   const core::json::Json& options);

struct PolledMessage {
  InboundMessage message;
  std::optional<std::string> context_token;
};
// One element of an answer's message list; none when it is skipped.
std::optional<PolledMessage> read_message(const ChannelInstance& instance,
                                          const core::json::Json& message);

// The back-off of the long poll: 1 s, doubled after each failed poll up to 30 s, 1 s again
// after a good one.
class PollBackoff {
 public:
  std::chrono::seconds current() const { return current_; }
  std::chrono::seconds fail() {
    auto now = current_;
    current_ = std::min(current_ * 2, std::chrono::seconds(30));
    return now;
  }
  void reset() { current_ = std::chrono::seconds(1); }

 private:
  std::chrono::seconds current_{1};
};

// The connector: "getupdates" again and again on a thread of its own, each with the last cursor.
std::expected<void, std::string> run_long_poll(ConnectorRun run);

// One text to a peer that wrote to the bot before (its context token goes with it).
outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text);

}  // namespace vorrel::remote_im::channels::weixin
