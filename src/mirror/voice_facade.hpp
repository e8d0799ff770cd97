#pragma once
// What the mirror answers of dictation when it has no application handle to reach the voice
// commands: the status says it is not available and a transcription fails with that reason.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorrel::mirror::voice_facade {

// {available, reason, authSource}
nlohmann::json dictation_status();
// {ok, text, error, errorClass}
nlohmann::json transcribe(const std::string& audio_base64,
                          const std::optional<std::string>& filename,
                          const std::optional<std::string>& mime,
                          const std::optional<std::string>& locale);

}  // namespace vorrel::mirror::voice_facade
