#pragma once
// The in-process mock agent: with `VORREL_APP_ACP=mock` sessions connect to it instead of an
// agent process, and each message is answered by a fixed reply streamed in small chunks.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/results/session.hpp"

namespace vorrel::acp_client::mock_acp {

// `VORREL_APP_ACP` is exactly "mock" (ASCII letters in any case), read on every call.
bool is_enabled();

// "Mock ACP reply: I received «{prompt}». …"
std::string reply_text(std::string_view prompt);
// The text cut into pieces of `chars` characters (the last may be shorter).
std::vector<std::string> split_chunks(std::string_view text, std::size_t chars = 6);

// The "session://stream" chunk of a reply's text ("kind": "assistant").
core::records::StreamChunk chunk(const std::string& session_id, const std::string& message_id,
                                 const std::string& text, bool done);
// {"sessionId", "messageId", "text", "done", "kind": "assistant"}.
nlohmann::ordered_json chunk_json(const std::string& session_id, const std::string& message_id,
                                  const std::string& text, bool done);

struct MockReply {
  std::string prompt;
  std::string session_id;
  std::string message_id;
  std::chrono::milliseconds chunk_delay{25};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// Emits one chunk (the session layer streams, applies and journals it).
using ChunkSink = std::function<void(const MockReply& reply, const std::string& text, bool done)>;

// Streams the reply chunk by chunk, `chunk_delay` apart; once `cancel` is set the next chunk is
// an empty final one and nothing follows.
boost::asio::awaitable<void> run_reply(MockReply reply, ChunkSink emit_chunk);

}  // namespace vorrel::acp_client::mock_acp
