#include "remote_im/outbound.hpp"

#include <mutex>
#include <utility>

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
  if (!instance) return std::unexpected("unknown instance " + instance_id);
  const auto* sender = table.sender(instance->channel);
  if (sender == nullptr || !sender->send_text)
    return std::unexpected("no sender for channel kind " + instance->channel);
  return sender->send_text(*instance, message);
}

}  // namespace vorrel::remote_im::outbound
