#pragma once
// Sending into chats: one `Sender` per channel kind behind a table of registered instances.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorrel::remote_im {

// What a sender needs of an instance; `secrets` also holds "_instance_id".
struct OutboundInstance {
  std::string channel;
  core::json::Json options;
  std::map<std::string, std::string> secrets;
};

namespace outbound {

// Where a text stands that a platform takes as several messages: a second attempt (to another
// chat) begins after the pieces that went out, so that none of them is posted twice.
struct PieceProgress {
  std::size_t skip = 0;  // the pieces the call leaves out
  std::size_t sent = 0;  // how many pieces have gone out, the skipped ones counted
};

struct TextMessage {
  std::string chat_id;
  std::string text;
  std::optional<std::string> reply_to;
  std::optional<std::string> thread_id;
  // Read and updated by a sender that splits the text; nothing: the whole text goes out.
  PieceProgress* progress = nullptr;
};

struct CardMessage {
  std::string chat_id;
  core::json::Json card;  // the channel's own message body
  std::optional<std::string> reply_to;
  std::optional<std::string> thread_id;
};

using SendResult = std::expected<void, std::string>;

// A platform's senders. A send that did not reach the platform is an error, never success.
struct Sender {
  std::function<SendResult(const OutboundInstance&, const TextMessage&)> send_text;
  std::function<SendResult(const OutboundInstance&, const CardMessage&)> send_card;
  // Replaces the card of message `message_id`.
  std::function<SendResult(const OutboundInstance&, const std::string& message_id,
                           const CardMessage&)>
      edit_card;
};

using Senders = std::map<std::string, Sender>;  // by channel kind

// The running bridge's instances and the senders of their kinds.
class OutboundTable {
 public:
  explicit OutboundTable(Senders senders = {});
  void put(const std::string& instance_id, OutboundInstance instance);
  void erase(const std::string& instance_id);
  // A copy taken under the read lock.
  std::optional<OutboundInstance> instance(const std::string& instance_id) const;
  const Sender* sender(const std::string& channel) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, OutboundInstance> instances_;
  Senders senders_;
};

SendResult send_text(const OutboundTable& table, const std::string& instance_id,
                     const TextMessage& message);

// How a platform counts the length of one message.
enum class Measure { Characters, Bytes };
// The text in pieces of at most `limit` characters (or bytes) that join to give it back, for a
// platform that refuses or cuts a longer message. A cut never splits a character, and it falls
// after a line break where the second half of a full piece holds one; the empty text is one
// empty piece.
std::vector<std::string> text_pieces(std::string_view text, std::size_t limit, Measure measure);
// Sends the pieces in order through `send_one`, from the first `progress` does not skip; the
// first failure ends the call, and `progress` counts each piece that went out.
SendResult send_pieces(const std::vector<std::string>& pieces, PieceProgress* progress,
                       const std::function<SendResult(const std::string&)>& send_one);
// Cards go to the platform's card sender (Feishu, Lark, DingTalk, Telegram); every other kind
// gets the card's text form through `send_text`.
SendResult send_card(const OutboundTable& table, const std::string& instance_id,
                     const CardMessage& message);

}  // namespace outbound
}  // namespace vorrel::remote_im
