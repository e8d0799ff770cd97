#pragma once
// An engine with one Telegram instance "bot" over the in-memory channel, three trusted projects
// in a temporary data root and a scripted agent runner.
#include <functional>
#include <memory>
#include <string>

#include "remote_im/engine.hpp"
#include "store/store_fixture.hpp"
#include "support/im_channel.hpp"

namespace vorrel::remote_im::testing {

class EngineTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    write_file(root() / "projects.json",
               R"([{"id":"p1","name":"Alpha","path":"/work/alpha","trusted":true},
                   {"id":"px","name":"Hidden","path":"/work/hidden","trusted":false},
                   {"id":"p2","name":"Beta","path":"/work/beta","trusted":true},
                   {"id":"p3","name":"Gamma","path":"/work/gamma","trusted":true}])");
    engine_.bindings = load_scope_bindings(scope_bindings_path());
    engine_.outbound = std::make_shared<outbound::OutboundTable>(
        outbound::Senders{{"telegram", channel_.sender()}, {"slack", channel_.sender()}});
    engine_.language_source = [this] { return language_; };
    engine_.runner = [this](const std::string&, const RunRequest& request) {
      runs_.push_back(request);
      return script_(request);
    };
    add_instance("bot", "telegram", {{"allowFrom", "u1, admin"}, {"adminFrom", "admin"}});
  }

  void add_instance(const std::string& id, const std::string& channel, core::json::Json acl,
                    core::json::Json options = core::json::Json::object()) {
    ChannelInstance instance;
    instance.id = id;
    instance.channel = channel;
    instance.acl = std::move(acl);
    instance.options = std::move(options);
    engine_.outbound->put(id, OutboundInstance{channel, instance.options, {}});
    engine_.instances[id] = std::move(instance);
  }

  void send(const InboundMessage& message) { engine::handle(engine_, message, std::nullopt); }
  void send(const std::string& text) { send(ImChannel::message(text)); }

  std::string key_of(const InboundMessage& message) const {
    return engine::scope_key(engine_, message);
  }

  ImChannel channel_;
  ImEngine engine_;
  std::string language_ = "en";
  std::vector<RunRequest> runs_;
  std::function<RunResult(const RunRequest&)> script_ = [](const RunRequest&) {
    RunResult r;
    r.final_text = "done";
    r.session_id = "agent-1";
    return r;
  };
};

}  // namespace vorrel::remote_im::testing
