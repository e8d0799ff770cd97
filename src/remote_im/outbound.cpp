#include "remote_im/outbound.hpp"

#include <mutex>

#include <utility>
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

}  // namespace vorrel::remote_im::outbound
