#include "mirror/voice_facade.hpp"

namespace vorrel::mirror::voice_facade {

nlohmann::json dictation_status() {
  return {{"available", false}, {"reason", "not_available"}, {"authSource", nullptr}};
}

nlohmann::json transcribe(const std::string&, const std::optional<std::string>&,
                          const std::optional<std::string>&, const std::optional<std::string>&) {
  return {{"ok", false},
          {"text", nullptr},
          {"error", "dictation is not available"},
          {"errorClass", "not_available"}};
}

}  // namespace vorrel::mirror::voice_facade
