#pragma once
// Field patches of one sessions index row. A writer that holds a copy of a row sends only the
// fields it changed, so a concurrent change of another field of the same row survives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/sessions_index.hpp"

namespace vorrel::store {

struct SessionMetaPatch {
  // Each set member replaces that field (an inner nothing clears it).
  std::optional<std::optional<std::string>> model_id;
  std::optional<std::optional<std::string>> effort;
  std::optional<std::optional<std::string>> mode;
  std::optional<std::optional<std::string>> permission_policy;
  std::optional<std::optional<std::string>> agent_session_id;
  std::optional<std::optional<std::string>> project_id;
  std::optional<std::optional<std::string>> ssh_alias;
  std::optional<std::optional<std::string>> ssh_path;
  std::optional<bool> fork_agent_session;
  std::optional<std::optional<std::uint32_t>> fork_rewind_prompt_index;
  // Stamps `updatedAt` with the current time.
  bool touch_updated_at = false;

  void apply_to(SessionMeta& row) const;
  // Whether the patch does nothing but stamp `updatedAt`.
  bool only_touches() const;
  bool operator==(const SessionMetaPatch&) const = default;
};

// Applies the patch to the row with this id inside the index update. False when no such row
// exists (nothing is written then).
std::expected<bool, std::string> patch_session_meta(std::string_view session_id,
                                                    const SessionMetaPatch& patch);

}  // namespace vorrel::store
