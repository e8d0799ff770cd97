#pragma once
// The agent-home option views: the agent option editor, codebase indexing and the privacy keys.
// Getters never fail; setters answer the fresh view or one error text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "agent_options/config_frame.hpp"

namespace vorrel::agent_config_edit {

using Json = commands::Json;

// The option editor's change, as `agent_config_edit_set` is called with it: a key left out stays.
struct EditRequest {
  std::optional<std::string> permission_mode;
  std::optional<bool> yolo, subagents_enabled, memory_enabled, workflows_enabled, auto_wake_enabled,
      two_pass_compaction_enabled, lsp_tools_enabled, codebase_indexing, remote_fetch;
  static constexpr auto fields() {
    using A = EditRequest;
    return std::tuple{commands::arg("permissionMode", &A::permission_mode),
                      commands::arg("yolo", &A::yolo),
                      commands::arg("subagentsEnabled", &A::subagents_enabled),
                      commands::arg("memoryEnabled", &A::memory_enabled),
                      commands::arg("workflowsEnabled", &A::workflows_enabled),
                      commands::arg("autoWakeEnabled", &A::auto_wake_enabled),
                      commands::arg("twoPassCompactionEnabled", &A::two_pass_compaction_enabled),
                      commands::arg("lspToolsEnabled", &A::lsp_tools_enabled),
                      commands::arg("codebaseIndexing", &A::codebase_indexing),
                      commands::arg("remoteFetch", &A::remote_fetch)};
  }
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
// The privacy keys to change, as `privacy_config_set` is called with them: a key left out stays.
struct AgentPrivacyPatch {
  std::optional<bool> telemetry, trace_upload, mixpanel_enabled, disable_codebase_upload,
      disable_workspace_teleport;
  static constexpr auto fields() {
    using A = AgentPrivacyPatch;
    return std::tuple{commands::arg("telemetry", &A::telemetry),
                      commands::arg("traceUpload", &A::trace_upload),
                      commands::arg("mixpanelEnabled", &A::mixpanel_enabled),
                      commands::arg("disableCodebaseUpload", &A::disable_codebase_upload),
                      commands::arg("disableWorkspaceTeleport", &A::disable_workspace_teleport)};
  }
};
core::records::AgentPrivacyView get_view();
core::records::AgentPrivacyView build_view(const std::filesystem::path& path,
                                           const std::filesystem::path& home, std::string_view mode,
                                           const std::string& text, bool file_exists);
std::expected<core::records::AgentPrivacyView, std::string> set_keys(
    const AgentPrivacyPatch& patch);
}  // namespace vorrel::agent_privacy
