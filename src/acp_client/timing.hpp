#pragma once
#include <chrono>

namespace vorrel::acp_client {

// Durations that tests may shorten; the texts always name the configured values.
struct Timing {
  std::chrono::milliseconds write_limit{8000};
  std::chrono::milliseconds kill_limit{8000};
  std::chrono::milliseconds prompt_tick{5000};
  std::chrono::milliseconds fallback_window{3000};
  // How long a prompt waits for the answer to the session's prompt the user stopped.
  std::chrono::milliseconds stopped_answer_limit{5000};
  // How long the agent sends nothing for the session, once it answered the stopped prompt, before
  // the next prompt goes out (within the bound above).
  std::chrono::milliseconds stopped_stream_quiet{300};
};

}  // namespace vorrel::acp_client
