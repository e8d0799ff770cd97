/*
 * Drives the bridge from both ends without a network: push queues a message, the running connector
 * moves it from that queue into the bridge, and the replies gather in channel_. Registration comes
 * before a test starts the bridge, and the bridge is stopped before the registrations are cleared.
 * The retry counters and the clock lie outside the fixture's own state, so they are reset between
 * tests.
 */
#pragma once
// A data root with the agent stand-in on PATH, helpers that write chat instances and their
// credentials, and a "testkind" channel whose connector delivers the messages a test pushes and
// whose sender records every reply.
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "remote_im/bridge.hpp"
#include "remote_im/files.hpp"
#include "remote_im/im_commands.hpp"
#include "support/eventually.hpp"
#include "support/im_channel.hpp"
#include "support/standin_env.hpp"

namespace vorrel::remote_im::testing {

using vorrel::testing::eventually;

class BridgeTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    state_ = RemoteImState::create();
    restart_attempt() = 0;
    next_retry_at() = 0;
    channels::register_sender("testkind", channel_.sender());
    channels::register_connector("testkind", [this](channels::ConnectorRun run) {
      // live_ counts connectors running now, started_ those ever begun; a clean replacement
      // therefore reads 1 and 2.
      live_.fetch_add(1);
      started_.fetch_add(1);
      // The wait doubles as the polling interval: queued messages go out about every 20 ms until
      // shutdown is signalled.
      while (!run.shutdown->wait_for(std::chrono::milliseconds(20))) {
        std::lock_guard lock(inbox_mutex_);
        while (!inbox_.empty()) {
          run.inbound->push(inbox_.front());
          inbox_.pop_front();
        }
      }
      live_.fetch_sub(1);
      return std::expected<void, std::string>{};
    });
  }

  void TearDown() override {
    {
      // The connector uses this fixture's members, so it must be told to stop while they still
      // exist.
      auto held = state_->lock();
      bridge::stop_bridge(state_->inner(), false);
    }
    channels::clear_registrations();
    core::set_clock(nullptr);
    restart_attempt() = 0;
    next_retry_at() = 0;
  }

  // ready sets the flags and the status only; the credentials themselves go through store().
  static ChannelInstanceDto instance(std::string id, std::string channel, std::string allow,
                                     bool ready = true) {
    ChannelInstanceDto d;
    d.id = std::move(id);
    d.channel = std::move(channel);
    d.name = d.id + " bot";
    d.enabled = ready;
    d.has_credentials = ready;
    d.options = core::json::Json::object();
    d.acl = core::json::Json{{"allowFrom", std::move(allow)}};
    d.project_scope = "all_trusted";
    d.presenter = "auto";
    d.status = ready ? "configured" : "unconfigured";
    return d;
  }

  void store(const std::vector<ChannelInstanceDto>& list, const ChannelSecrets& secrets) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(save_channels_file(list).has_value());
    ASSERT_TRUE(save_channel_secrets(secrets).has_value());
  }

  void push(InboundMessage message) {
    std::lock_guard lock(inbox_mutex_);
    inbox_.push_back(std::move(message));
  }

  core::json::OrderedJson status() {
    auto held = state_->lock();
    return core::records::to_json(bridge::build_status(state_->inner()));
  }

  std::shared_ptr<RemoteImState> state_;
  ImChannel channel_;
  std::atomic<int> live_{0};
  std::atomic<int> started_{0};
  std::mutex inbox_mutex_;
  std::deque<InboundMessage> inbox_;
};

}  // namespace vorrel::remote_im::testing
