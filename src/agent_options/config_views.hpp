#pragma once
// The agent-home option views: the agent option editor, codebase indexing and the privacy keys.
// Getters never fail; setters answer the fresh view or one error text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent_options/config_frame.hpp"

namespace vorrel::agent_config_edit {

using Json = commands::Json;

struct EditRequest {
  std::optional<std::string> permission_mode;
  std::optional<bool> yolo, subagents_enabled, memory_enabled, workflows_enabled, auto_wake_enabled,
      two_pass_compaction_enabled, lsp_tools_enabled, codebase_indexing, remote_fetch;
};

// The canonical mode ("default", "auto", "dontAsk", "acceptEdits", "always-approve") or the
// rejection text.
std::expected<std::string, std::string> normalize_permission_mode(std::string_view text);
std::string permission_policy_for(std::string_view text);

// Always the application's own agent-home file, whatever the mode.
core::records::AgentConfigEditView read_view();
core::records::AgentConfigEditView build_view(const std::filesystem::path& path,
                                              const std::filesystem::path& home,
                                              std::string_view mode, const std::string& text,
                                              bool file_exists);
std::expected<core::records::AgentConfigEditView, std::string> apply(const EditRequest& request);

}  // namespace vorrel::agent_config_edit

namespace vorrel::agent_codebase_indexing {
core::records::CodebaseIndexingView view();
core::records::CodebaseIndexingView build_view(const std::filesystem::path& path,
                                               const std::filesystem::path& home,
                                               std::string_view mode, const std::string& text,
                                               bool file_exists);
std::expected<core::records::CodebaseIndexingView, std::string> set_enabled(
    std::optional<bool> enabled);
}  // namespace vorrel::agent_codebase_indexing

namespace vorrel::agent_privacy {
using Json = commands::Json;
struct AgentPrivacyPatch {
  std::optional<bool> telemetry, trace_upload, mixpanel_enabled, disable_codebase_upload,
      disable_workspace_teleport;
};
core::records::AgentPrivacyView get_view();
core::records::AgentPrivacyView build_view(const std::filesystem::path& path,
                                           const std::filesystem::path& home, std::string_view mode,
                                           const std::string& text, bool file_exists);
std::expected<core::records::AgentPrivacyView, std::string> set_keys(
    const AgentPrivacyPatch& patch);
}  // namespace vorrel::agent_privacy
