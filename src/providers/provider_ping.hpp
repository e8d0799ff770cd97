#pragma once
// Whether the application has a way to reach a model provider, and how it knows.
#include <chrono>
#include <expected>
#include <string>

#include "core/command_types.hpp"
#include "core/results/connections.hpp"

namespace vorrel::providers {

using commands::Json;
using commands::Result;

inline constexpr std::chrono::milliseconds kRelayPingTimeout{12'000};

// The status of the relay's answer, or the text of the failed request.
using RelayOutcome = std::expected<long, std::string>;

using PingAnswer = core::records::ProviderPingAnswer;

// The answer of a relay check.
PingAnswer classify_relay_outcome(const RelayOutcome& outcome);

// The whole check, with the relay request bounded by `relay_timeout`, and its JSON.
PingAnswer ping_answer(std::chrono::milliseconds relay_timeout = kRelayPingTimeout);
Json provider_ping(std::chrono::milliseconds relay_timeout = kRelayPingTimeout);

// `provider_ping`: the whole check with the standard time-out (blocking: one request).
commands::Answer<PingAnswer> provider_ping_command();

}  // namespace vorrel::providers
