/*
 * Sets up a connector run for tests on top of three shared pieces: an inbound queue, a shutdown
 * signal and a future holding the result. fake() comes first, since it sets the environment
 * variables, then start(), next_message() and finally stop() or ended(). The future gives its
 * value once, so after either of those has taken it, a later stop() returns success at once.
 */
#pragma once
// A gateway connector against the fake chat platform: every platform host points at the fake,
// the connector runs on its own thread, and the test reads what it delivered.
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/channels/imfake.hpp"

namespace vorrel::remote_im::testing {

class GatewayTest : public ::testing::Test {
 public:
  static ChannelInstance instance(const std::string& id, const std::string& channel,
                                  std::map<std::string, std::string> secrets) {
    ChannelInstance i;
    i.id = id;
    i.channel = channel;
    i.secrets = std::move(secrets);
    return i;
  }

 protected:
  void TearDown() override {
    stop();
    if (inbound_) inbound_->abort();
  }

  // The reference lasts until the next fake() call, which replaces the process. TLS is on, so
  // ca_path() has a certificate file to hand over.
  ImFake& fake(std::vector<std::string> kinds, nlohmann::json config = nlohmann::json::object()) {
    fake_.emplace(ImFake::Options{std::move(kinds), true, std::move(config)});
    env_.set("VORREL_REMOTE_IM_CA_FILE", fake_->ca_path().string());
    for (const char* name : {"DISCORD", "SLACK", "QQBOT_TOKEN", "QQBOT_API"})
      env_.set(std::string("VORREL_REMOTE_IM_BASE_") + name, fake_->base_url());
    return *fake_;
  }

  void start(ChannelInstance instance, channels::Connector connector) {
    inbound_ = std::make_shared<InboundQueue>();
    shutdown_ = std::make_shared<ShutdownSignal>();
    // The run holds shared pointers and is copied into the task, so the queue and signal outlive
    // the test's own handles.
    channels::ConnectorRun run{instance, instance.channel, inbound_, shutdown_};
    result_ = std::async(std::launch::async,
                         [connector = std::move(connector), run] { return connector(run); });
  }

  // Fires the stop and waits for the connector's result.
  std::expected<void, std::string> stop() {
    if (!result_.valid()) return {};
    shutdown_->fire();
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      ADD_FAILURE() << "the connector did not stop within 10 s";
    return result_.get();
  }

  // The connector's own end (without a stop), within `wait`.
  std::optional<std::expected<void, std::string>> ended(std::chrono::milliseconds wait) {
    // Needs a future not yet taken: call it after start() and before stop(). A timeout leaves the
    // result in place.
    if (result_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

  std::optional<InboundMessage> next_message(std::chrono::milliseconds wait) {
    auto popped = std::async(std::launch::async, [queue = inbound_] { return queue->pop(); });
    if (popped.wait_for(wait) == std::future_status::ready) return popped.get();
    // The destructor of an async future waits for its task, so the pending pop() has to be
    // released before returning. The queue stays aborted after a timeout.
    inbound_->abort();
    return std::nullopt;
  }

  std::optional<ImFake> fake_;
  vorrel::testing::ScopedEnv env_;
  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<ShutdownSignal> shutdown_;
  std::future<std::expected<void, std::string>> result_;
};

}  // namespace vorrel::remote_im::testing
