/*
 * Stands in for a real agent by streaming a canned reply that quotes the prompt. The text is cut
 * into pieces of whole characters, which a coroutine hands to the caller's sink with a pause
 * between them, until the last piece or a cancel ends the stream.
 */
#include "acp_client/mock_agent.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"

namespace vorrel::acp_client::mock_acp {

bool is_enabled() {
  auto value = core::text::env_utf8("VORREL_APP_ACP");
  // Letter case is ignored but spaces are not trimmed: "Mock" enables it, "mock " does not.
  return value && value->size() == 4 && core::text::iequals_ascii(*value, "mock");
}

std::string reply_text(std::string_view prompt) {
  return fmt::format(
      "Mock ACP reply: I received «{}». This stream is fake token output from the in-process "
      "stub — not vorrel agent stdio. Ready for PR3 swap.",
      prompt);
}

std::vector<std::string> split_chunks(std::string_view text, std::size_t chars) {
  std::vector<std::string> out;
  std::string current;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Counts decoded characters, not bytes, so no multi-byte sequence is split: "héllo" with
    // `chars` 2 gives "hé", "ll", "o". Empty text gives no chunks.
    std::size_t len = 1;
    core::text::decode_utf8_at(text, i, len);
    current.append(text.substr(i, len));
    i += len;
    if (++count == chars) {
      out.push_back(std::move(current));
      current.clear();
      count = 0;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

core::records::StreamChunk chunk(const std::string& session_id, const std::string& message_id,
                                 const std::string& text, bool done) {
  return {.session_id = session_id, .message_id = message_id, .text = text, .done = done};
}

nlohmann::ordered_json chunk_json(const std::string& session_id, const std::string& message_id,
                                  const std::string& text, bool done) {
  return core::records::to_json(chunk(session_id, message_id, text, done));
}

boost::asio::awaitable<void> run_reply(MockReply reply, ChunkSink emit_chunk) {
  const auto chunks = split_chunks(reply_text(reply.prompt));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Checked before each chunk, so a cancel during the pause takes effect once the wait ends; the
    // empty chunk marked done still closes the stream for the receiver.
    if (reply.cancel->load()) {
      emit_chunk(reply, std::string(), true);
      co_return;
    }
    const bool last = i + 1 == chunks.size();
    emit_chunk(reply, chunks[i], last);
    if (last) break;
    timer.expires_after(reply.chunk_delay);
    // `as_tuple` returns a wait error as a value instead of throwing it, and the value is ignored.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace vorrel::acp_client::mock_acp
