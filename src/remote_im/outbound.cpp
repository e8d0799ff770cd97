#include "remote_im/outbound.hpp"

#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "remote_im/card_delivery.hpp"

namespace vorrel::remote_im::outbound {

OutboundTable::OutboundTable(Senders senders) : senders_(std::move(senders)) {}

void OutboundTable::put(const std::string& instance_id, OutboundInstance instance) {
  instance.secrets["_instance_id"] = instance_id;
  std::unique_lock lock(mutex_);
  instances_.insert_or_assign(instance_id, std::move(instance));
}

void OutboundTable::erase(const std::string& instance_id) {
  std::unique_lock lock(mutex_);
  instances_.erase(instance_id);
}

std::optional<OutboundInstance> OutboundTable::instance(const std::string& instance_id) const {
  std::shared_lock lock(mutex_);
  const auto found = instances_.find(instance_id);
  if (found == instances_.end()) return std::nullopt;
  return found->second;
}

const Sender* OutboundTable::sender(const std::string& channel) const {
  const auto found = senders_.find(channel);
  return found == senders_.end() ? nullptr : &found->second;
}

SendResult send_text(const OutboundTable& table, const std::string& instance_id,
                     const TextMessage& message) {
  const auto instance = table.instance(instance_id);
  if (!instance) return std::unexpected("no outbound creds for " + instance_id);
  const auto* sender = table.sender(instance->channel);
  if (sender == nullptr || !sender->send_text)
    return std::unexpected("no sender for channel kind " + instance->channel);
  return sender->send_text(*instance, message);
}

SendResult send_card(const OutboundTable& table, const std::string& instance_id,
                     const CardMessage& message) {
  const auto instance = table.instance(instance_id);
  if (!instance) return std::unexpected("no outbound creds for " + instance_id);
  const auto& kind = instance->channel;
  if (kind == "feishu" || kind == "lark" || kind == "dingtalk" || kind == "telegram") {
    const auto* sender = table.sender(kind);
    if (sender == nullptr || !sender->send_card)
      return std::unexpected("no sender for channel kind " + kind);
    return sender->send_card(*instance, message);
  }
  return send_text(
      table, instance_id,
      {message.chat_id, card_text_fallback(message.card), message.reply_to, message.thread_id});
}

namespace {

// Bytes of the longest prefix of `text` within `limit` that ends on a character boundary; at
// least one character, so that every piece moves on.
std::size_t fitting_prefix(std::string_view text, std::size_t limit, Measure measure) {
  std::size_t end = 0;
  std::size_t used = 0;
  while (end < text.size()) {
    std::size_t len = 1;
    (void)core::text::decode_utf8_at(text, end, len);
    if (len == 0) len = 1;
    const std::size_t cost = measure == Measure::Bytes ? len : 1;
    if (used + cost > limit && end > 0) break;
    used += cost;
    end += len;
  }
  return end;
}

}  // namespace

std::vector<std::string> text_pieces(std::string_view text, std::size_t limit, Measure measure) {
  std::vector<std::string> pieces;
  do {
    std::size_t end = fitting_prefix(text, limit, measure);
    if (end < text.size()) {
      // A piece that ends with its line reads better than one cut mid-sentence, as long as the
      // piece stays more than half full.
      const auto newline = text.substr(0, end).rfind('\n');
      if (newline != std::string_view::npos && newline + 1 > end / 2) end = newline + 1;
    }
    pieces.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  } while (!text.empty());
  return pieces;
}

SendResult send_pieces(const std::vector<std::string>& pieces, PieceProgress* progress,
                       const std::function<SendResult(const std::string&)>& send_one) {
  for (std::size_t i = progress != nullptr ? progress->skip : 0; i < pieces.size(); ++i) {
    if (auto sent = send_one(pieces[i]); !sent) return sent;
    if (progress != nullptr) progress->sent = i + 1;
  }
  return {};
}

}  // namespace vorrel::remote_im::outbound
