#pragma once
// One chat session's diagnostic ZIP: the host's records of the session (index row, journal, a
// readable transcript, settings, live process snapshot, turn record, project, CLI probe), the
// recent logs, the agent CLI's own files of the session and a README. Every entry that could
// hold a secret is masked inside its strings, so that JSON entries still parse.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "diagnostics/export_save.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::support_bundle {

inline constexpr std::size_t kAgentFilesMax = 24;
inline constexpr std::size_t kAgentBytesTotal = 6291456;
inline constexpr std::size_t kAgentTailBytes = 786432;
inline constexpr int kAgentDepth = 4;

struct TranscriptProject {
  std::string name;
  std::string path;
};
// "# <title>", the project, session and export lines, "---", then one section per message;
// never two empty lines in a row, and a final line feed.
std::string render_transcript(std::string_view title,
                              const std::optional<TranscriptProject>& project,
                              std::string_view session_id,
                              const std::vector<store::ChatMessageStored>& messages,
                              std::string_view exported_at);

// The agent files a bundle takes from the CLI's session folder, newest first: text files
// (.json, .jsonl, .txt, .log, .md) at most 4 folders deep, never locks, secrets or sign-in
// files; at most 24 of them and about 6 MiB together. Relative paths with "/".
struct AgentFile {
  std::filesystem::path path;
  std::string relative;
};
std::vector<AgentFile> choose_agent_files(const std::filesystem::path& session_dir);

// Packs the bundle of the (trimmed) session into a new file of a private temporary folder. Once
// `stop` is requested it reads and adds nothing more and answers "diagnostic export stopped: …".
std::expected<std::filesystem::path, std::string> write_session_bundle(
    std::string_view session_id, const std::optional<nlohmann::json>& runtime_snapshot,
    std::stop_token stop = {});

struct SessionBundleArgs {
  std::string session_id;
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &SessionBundleArgs::session_id),
                      commands::state("mgr", &SessionBundleArgs::mgr)};
  }
};
inline constexpr std::chrono::seconds kSessionBundlePackLimit{90};
// Packs the bundle (within the limit) and saves it where the user says ("Save session
// diagnostic bundle"); without a dialog, `offer` (when given) hands it to the page. The quit
// stops the packing and is answered at once; a stopped packing leaves no archive.
commands::Answer<core::records::ExportSaved> export_session_bundle_with(
    SessionBundleArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    std::chrono::milliseconds pack_limit = kSessionBundlePackLimit,
    const export_save::Offer& offer = {});
commands::Answer<core::records::ExportSaved> export_session_bundle_command(
    App& app, const commands::Caller& caller, SessionBundleArgs args);

}  // namespace vorrel::support_bundle
