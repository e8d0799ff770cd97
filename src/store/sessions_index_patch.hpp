#pragma once
// Field patches of one sessions index row. A writer that holds a copy of a row sends only the
// fields it changed, so a concurrent change of another field of the same row survives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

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

  // The patch that sets the given members to the row's values of their fields.
  template <class... M>
  static SessionMetaPatch of_row(const SessionMeta& row,
                                 std::optional<M> SessionMetaPatch::*... members);
};

// A member of the patch and the row's field it sets.
template <class M>
struct PatchedField {
  std::optional<M> SessionMetaPatch::*patch;
  M SessionMeta::*row;
};
template <class M>
PatchedField(std::optional<M> SessionMetaPatch::*, M SessionMeta::*) -> PatchedField<M>;

// Every member of the patch but the stamp, with its field: the one list that applying a patch and
// taking one from a row read.
inline constexpr auto kPatchedFields = std::tuple{
    PatchedField{&SessionMetaPatch::model_id, &SessionMeta::model_id},
    PatchedField{&SessionMetaPatch::effort, &SessionMeta::effort},
    PatchedField{&SessionMetaPatch::mode, &SessionMeta::mode},
    PatchedField{&SessionMetaPatch::permission_policy, &SessionMeta::permission_policy},
    PatchedField{&SessionMetaPatch::agent_session_id, &SessionMeta::agent_session_id},
    PatchedField{&SessionMetaPatch::project_id, &SessionMeta::project_id},
    PatchedField{&SessionMetaPatch::ssh_alias, &SessionMeta::ssh_alias},
    PatchedField{&SessionMetaPatch::ssh_path, &SessionMeta::ssh_path},
    PatchedField{&SessionMetaPatch::fork_agent_session, &SessionMeta::fork_agent_session},
    PatchedField{&SessionMetaPatch::fork_rewind_prompt_index,
                 &SessionMeta::fork_rewind_prompt_index}};

template <class... M>
SessionMetaPatch SessionMetaPatch::of_row(const SessionMeta& row,
                                          std::optional<M> SessionMetaPatch::*... members) {
  SessionMetaPatch patch;
  const auto take = [&](auto member) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if constexpr (std::is_same_v<decltype(f.patch),
                                             std::remove_cvref_t<decltype(member)>>)
                  if (f.patch == member) patch.*member = row.*f.row;
              }(),
              ...);
        },
        kPatchedFields);
  };
  (take(members), ...);
  return patch;
}

// Applies the patch to the row with this id inside the index update. False when no such row
// exists (nothing is written then).
std::expected<bool, std::string> patch_session_meta(std::string_view session_id,
                                                    const SessionMetaPatch& patch);

}  // namespace vorrel::store
