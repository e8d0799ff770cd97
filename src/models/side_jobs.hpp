#pragma once
// Official side jobs: one self-contained task (describe these images, search the web or Agora,
// generate an image) run on the official auxiliary agent in its own home, answering the agent's
// final text. Either a private agent process over the protocol, killed at the end, or one
// one-shot run of the CLI. Both have a time limit, run in an empty working folder and approve
// only the tools such a task needs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/vision.hpp"

namespace vorrel::acp_client::events {
struct PermissionRequest;
}

namespace vorrel::official_aux {

inline constexpr std::string_view SIDE_JOB_RULES =
    "You are an isolated official side-job. Complete the task and stop. No repo edits. Prefer "
    "built-in tools. Keep the final answer concise and complete.";
inline constexpr std::chrono::seconds kOpenLimit{45};
inline constexpr std::size_t kPreviewChars = 4000;
inline constexpr std::size_t kPartialTextBytes = 40;

using Text = std::expected<std::string, std::string>;

std::uint32_t clamp_side_job_turns(std::uint32_t turns);
// The buffer trimmed; past 4000 characters its first 3999 and "…".
std::string progress_preview(std::string_view buffer);
// A tool call's label: its title, else its tool name with "_" shown as spaces.
std::string tool_call_label(std::string_view title, std::string_view tool_name);
// The option a side job answers a permission request with: allow once for reading, searching
// and the official media tools, reject for anything that could change the machine.
std::string side_job_permission_option(const acp_client::events::PermissionRequest& request);

// Blocking (polls the child); run it on the blocking pool.
std::expected<std::string, std::string> run_headless(std::string_view prompt, std::uint32_t turns,
                                                     std::chrono::milliseconds time_limit);

boost::asio::awaitable<std::expected<std::string, std::string>> run_acp_side_job(
    std::chrono::milliseconds time_limit, std::string prompt,
    models_aux::VisionProgressCallback progress, std::uint32_t turns);

// The side job on an event loop of its own on the calling thread (a blocking-pool worker).
std::expected<std::string, std::string> run_acp_side_job_blocking(
    std::chrono::milliseconds time_limit, const std::string& prompt,
    const models_aux::VisionProgressCallback& progress, std::uint32_t turns);

// The image pre-pass's official vision: the side job, then one headless run when it fails.
std::expected<std::string, std::string> official_vision(
    const std::string& prompt, const models_aux::VisionProgressCallback& progress);

}  // namespace vorrel::official_aux
