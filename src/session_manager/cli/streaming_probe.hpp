#pragma once
// The streaming-messages probe: runs the agent CLI once, headless, with a fixed one-line prompt
// and its "streaming-messages-json" output format, keeps what it printed in a file of the
// temporary folder `vorrel-app-smj-probe` and sums the run up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/results/session.hpp"

namespace vorrel::streaming_messages_json {

inline constexpr std::size_t kKeptOutputBytes = 524'288;
inline constexpr std::string_view kMinVersion = core::records::StreamingMessagesProbe::kMinVersion;

using SmjProbeResult = core::records::StreamingMessagesProbe;

// Whether a CLI version text is known to be older than the minimum: its first whitespace-
// separated token read as X.Y.Z ("v" dropped, anything after "-" or "+" ignored). None when the
// text does not start with a version.
std::optional<bool> version_too_old(std::string_view version_text);

// The whole output when it fits, else its first part cut at the last character boundary not
// beyond `kKeptOutputBytes`; the flag says whether it was cut.
std::pair<std::string, bool> kept_output(std::string output);

// Runs the probe. Blocking: call it off the asynchronous threads. Never fails.
SmjProbeResult run_probe(bool include_partial);

}  // namespace vorrel::streaming_messages_json
