#pragma once
// The voice subsystem's managed state: idle, with no voice session.
#include <memory>

namespace vorrel {

class VoiceHost {
 public:
  static std::shared_ptr<VoiceHost> create() { return std::make_shared<VoiceHost>(); }
  bool idle() const { return true; }
};

}  // namespace vorrel
