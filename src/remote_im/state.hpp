#pragma once
// The chat-platform bridge's managed state, with the bridge stopped.
#include <memory>
#include <mutex>

namespace vorrel::remote_im {

class RemoteImState {
 public:
  static std::shared_ptr<RemoteImState> create() { return std::make_shared<RemoteImState>(); }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
};

}  // namespace vorrel::remote_im

namespace vorrel {
using remote_im::RemoteImState;
}
