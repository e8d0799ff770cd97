/*
 * Tracks the running turns by key so that they can be cancelled from outside. A turn starts in
 * `begin_turn`, which registers a new signal under a fresh generation number and returns a handle;
 * the handle's release or destructor takes the entry out again. Under the registry's mutex one
 * caller takes an entry out, and that caller fires its signal, so when a normal end and a cancel
 * meet, one of them wins.
 */
#include <utility>

#include "core/text.hpp"
#include "remote_im/engine.hpp"

namespace vorrel::remote_im {

// The generation keeps turns under the same key apart. Adding the same pair twice would replace
// the first signal without firing it.
void TurnRegistry::add(const std::string& key, std::uint64_t generation,
                       std::shared_ptr<CancelSignal> signal) {
  std::lock_guard lock(mutex_);
  turns_[key][generation] = std::move(signal);
}

// Gives false when the entry is gone already, which tells a turn that a cancel came first.
bool TurnRegistry::remove(const std::string& key, std::uint64_t generation) {
  std::shared_ptr<CancelSignal> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = turns_.find(key);
    if (found == turns_.end()) return false;
    const auto turn = found->second.find(generation);
    if (turn == found->second.end()) return false;
    // The signal is moved out so that it fires after the lock is released; code that it sets off
    // may then use the registry.
    removed = std::move(turn->second);
    found->second.erase(turn);
    // Without this, each key ever used would keep an empty map.
    if (found->second.empty()) turns_.erase(found);
  }
  removed->fire();
  return true;
}

std::size_t TurnRegistry::cancel(const std::string& key) {
  std::map<std::uint64_t, std::shared_ptr<CancelSignal>> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = turns_.find(key);
    if (found == turns_.end()) return 0;
    removed = std::move(found->second);
    turns_.erase(found);
  }
  for (auto& [generation, signal] : removed) signal->fire();
  return removed.size();
}

std::size_t TurnRegistry::cancel_all() {
  std::map<std::string, std::map<std::uint64_t, std::shared_ptr<CancelSignal>>> removed;
  {
    std::lock_guard lock(mutex_);
    removed = std::exchange(turns_, {});
  }
  std::size_t count = 0;
  for (auto& [key, turns] : removed)
    for (auto& [generation, signal] : turns) {
      signal->fire();
      ++count;
    }
  return count;
}

std::size_t TurnRegistry::running(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = turns_.find(key);
  return found == turns_.end() ? 0 : found->second.size();
}

TurnHandle::TurnHandle(std::string key, std::shared_ptr<TurnRegistry> registry,
                       std::uint64_t generation, std::shared_ptr<CancelSignal> signal)
    : key_(std::move(key)),
      registry_(std::move(registry)),
      generation_(generation),
      signal_(std::move(signal)) {}

TurnHandle::TurnHandle(TurnHandle&& other) noexcept
    : key_(std::move(other.key_)),
      registry_(std::exchange(other.registry_, nullptr)),
      generation_(other.generation_),
      signal_(std::move(other.signal_)) {}

// The turn held so far is ended first, or its entry would stay registered with no handle to remove
// it.
TurnHandle& TurnHandle::operator=(TurnHandle&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    registry_ = std::exchange(other.registry_, nullptr);
    generation_ = other.generation_;
    signal_ = std::move(other.signal_);
  }
  return *this;
}

TurnHandle::~TurnHandle() {
  release();
}

// Clearing `registry_` first makes a second call, or the destructor after a call, give false and
// do nothing.
bool TurnHandle::release() {
  auto registry = std::exchange(registry_, nullptr);
  return registry && registry->remove(key_, generation_);
}

namespace engine {

// With isolation on, chat "c9", thread "55" and sender "u2" on "slack" instance "i1" give
// "slack:i1:c9#t55:u2"; a missing or blank thread leaves out "#t55".
std::string scope_key(const ImEngine& engine, const InboundMessage& message) {
  bool isolate = false;
  {
    std::lock_guard lock(engine.instances_mutex);
    const auto found = engine.instances.find(message.instance_id);
    if (found != engine.instances.end() && found->second.options.is_object()) {
      const auto flag = found->second.options.find("thread_isolation");
      isolate = flag != found->second.options.end() && ((flag->is_boolean() && flag->get<bool>()) ||
                                                        (flag->is_string() && *flag == "true"));
    }
  }
  std::string chat = message.chat_id;
  if (isolate && message.thread_id) {
    const auto thread = core::text::trim_unicode(*message.thread_id);
    if (!thread.empty()) chat += "#t" + std::string(thread);
  }
  return message.channel + ":" + message.instance_id + ":" + chat + ":" + message.sender_id;
}

// Has the form of `scope_key` with the sender in the chat's place, so it matches a chat whose id
// is the sender's.
std::string sender_key(std::string_view channel, std::string_view instance_id,
                       std::string_view sender_id) {
  return std::string(channel) + ":" + std::string(instance_id) + ":" + std::string(sender_id) +
         ":" + std::string(sender_id);
}

// Holds no sender or thread, so everyone in a chat shares one key.
std::string rate_key(const InboundMessage& message) {
  return message.channel + ":" + message.instance_id + ":" + message.chat_id;
}

TurnHandle begin_turn(ImEngine& engine, const std::string& key) {
  const auto generation = engine.turn_counter.fetch_add(1);
  auto signal = std::make_shared<CancelSignal>();
  // Registered before the handle is returned, so a cancel can find the turn from its first step.
  engine.turns->add(key, generation, signal);
  return TurnHandle(key, engine.turns, generation, std::move(signal));
}

std::size_t cancel_turns(TurnRegistry& registry, const std::string& key) {
  return registry.cancel(key);
}

}  // namespace engine
}  // namespace vorrel::remote_im
