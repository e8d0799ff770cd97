#pragma once
// A connector under test: the fake platform (imfake.py) with the bridge's hosts pointed at it, the
// connector on its own thread with an inbound queue whose records are collected, and a stop.
#include <future>
#include <mutex>
#include <thread>

#include "remote_im/bridge_fixture.hpp"
#include "remote_im/channels/imfake.hpp"
#include "support/eventually.hpp"

namespace vorrel::remote_im::testing {

class ChannelTest : public BridgeTest {
 protected:
  void TearDown() override {
    stop_connector();
    fake_.reset();
    BridgeTest::TearDown();
  }

  // Starts the fake and points the hosts `names` (VORREL_REMOTE_IM_BASE_<name>) at it.
  ImFake& start_fake(std::vector<std::string> kinds, std::vector<std::string> names,
                     nlohmann::json config = nlohmann::json::object()) {
    fake_.emplace(ImFake::Options{std::move(kinds), true, std::move(config)});
    standin.set_env("VORREL_REMOTE_IM_CA_FILE", fake_->ca_path().string());
    for (const auto& name : names)
      standin.set_env("VORREL_REMOTE_IM_BASE_" + name,
                      name.ends_with("_WS") ? fake_->ws_url() : fake_->base_url());
    return *fake_;
  }

  static ChannelInstance make_instance(std::string id, std::string kind,
                                       std::map<std::string, std::string> secrets,
                                       core::json::Json options = core::json::Json::object(),
                                       std::string allow = "42") {
    ChannelInstance i;
    i.id = std::move(id);
    i.channel = std::move(kind);
    i.secrets = std::move(secrets);
    i.secrets["_instance_id"] = i.id;
    i.options = std::move(options);
    i.acl = core::json::Json{{"allowFrom", std::move(allow)}};
    return i;
  }

  // Runs `connector` with `instance` on a thread until `stop_connector`.
  void run_connector(const channels::Connector& connector, ChannelInstance instance) {
    inbound_ = std::make_shared<InboundQueue>(256);
    stop_ = std::make_shared<ShutdownSignal>();
    channels::ConnectorRun run{std::move(instance), {}, inbound_, stop_};
    run.channel = run.instance.channel;
    result_ = std::async(std::launch::async, [connector, run = std::move(run)]() mutable {
      return connector(std::move(run));
    });
    collector_ = std::thread([this, queue = inbound_] {
      while (auto m = queue->pop()) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(*m));
      }
    });
  }

  // Fires the stop; the connector's result (nothing when it did not end within `within`).
  std::optional<std::expected<void, std::string>> stop_connector(
      std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::optional<std::expected<void, std::string>> out;
    if (stop_) stop_->fire();
    if (result_.valid()) {
      if (result_.wait_for(within) == std::future_status::ready)
        out = result_.get();
      else
        result_.wait();
    }
    if (inbound_) inbound_->close();
    if (collector_.joinable()) collector_.join();
    stop_.reset();
    return out;
  }

  // Waits until `n` records arrived.
  std::vector<InboundMessage> received(std::size_t n = 0,
                                       std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    (void)vorrel::testing::eventually(
        [&] {
          std::lock_guard lock(mutex_);
          return received_.size() >= n;
        },
        wait);
    std::lock_guard lock(mutex_);
    return received_;
  }

  std::optional<ImFake> fake_;
  std::shared_ptr<InboundQueue> inbound_;
  std::shared_ptr<ShutdownSignal> stop_;
  std::future<std::expected<void, std::string>> result_;
  std::thread collector_;
  std::mutex mutex_;
  std::vector<InboundMessage> received_;
};

}  // namespace vorrel::remote_im::testing
