/*
 * Each callback of the sender flattens its arguments into one record and passes it to a single
 * function, which stores it and picks the result. Tests read the records back as copies, in the
 * order the calls were recorded. One mutex guards both the records and the set of refused chats,
 * so a test may read while other threads send.
 */
#pragma once
// An in-memory chat platform for engine tests: builds inbound messages and records every
// outbound call; a send to a chat listed in `failing_chats` fails.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "remote_im/engine.hpp"

namespace vorrel::remote_im::testing {

struct OutboundCall {
  std::string method;  // "send_text", "send_card", "edit_card"
  std::string instance;
  std::string chat;
  std::optional<std::string> reply_to;
  std::optional<std::string> thread;
  std::string text;  // the text, or the card body's JSON
};

class ImChannel {
 public:
  // The callbacks capture `this`, so the channel must outlive every copy of the sender.
  outbound::Sender sender() {
    outbound::Sender s;
    s.send_text = [this](const OutboundInstance& instance, const outbound::TextMessage& m) {
      return record({"send_text", instance.secrets.at("_instance_id"), m.chat_id, m.reply_to,
                     m.thread_id, m.text});
    };
    s.send_card = [this](const OutboundInstance& instance, const outbound::CardMessage& m) {
      return record({"send_card", instance.secrets.at("_instance_id"), m.chat_id, m.reply_to,
                     m.thread_id, m.card.dump()});
    };
    s.edit_card = [this](const OutboundInstance& instance, const std::string& id,
                         const outbound::CardMessage& m) {
      // `reply_to` carries the id of the edited message here, not a reply target.
      return record({"edit_card", instance.secrets.at("_instance_id"), m.chat_id, id, m.thread_id,
                     m.card.dump()});
    };
    return s;
  }

  static InboundMessage message(std::string text, std::string sender = "u1",
                                std::string chat = "c1", std::string instance = "bot",
                                std::string channel = "telegram") {
    InboundMessage m;
    m.channel = std::move(channel);
    m.instance_id = std::move(instance);
    // The id is fixed: two messages built here share "m1" unless the test changes one.
    m.message_id = "m1";
    m.chat_id = std::move(chat);
    m.chat_type = "p2p";
    m.sender_id = std::move(sender);
    m.text = std::move(text);
    return m;
  }

  std::vector<OutboundCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.text);
    return out;
  }
  // Forgets the calls only; chats marked as failing go on failing.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  void fail_chat(std::string chat) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(chat));
  }

 private:
  outbound::SendResult record(OutboundCall call) {
    std::lock_guard lock(mutex_);
    // Looked up before the move below empties `call.chat`. A refused call is recorded too, so one
    // send to a failing chat still adds one entry to `calls()`.
    const bool fails = failing_.contains(call.chat);
    calls_.push_back(std::move(call));
    if (fails) return std::unexpected("send refused");
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<OutboundCall> calls_;
  std::set<std::string> failing_;
};

}  // namespace vorrel::remote_im::testing
