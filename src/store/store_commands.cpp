/*
 * Bodies of the front end's store commands: each hands its work to a store function, and the fork
 * checks its title first.
 */
#include "store/store_commands.hpp"

#include "core/field_limits.hpp"
#include "store/atomic.hpp"
#include "store/fork.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::store {

commands::Answer<std::optional<std::string>> store_take_quarantine_command() {
  return take_quarantine_notice();
}

commands::Answer<SessionMeta> session_fork_command(const SessionForkArgs& args) {
  // Checked before the fork, so a title over the limit ends the command with nothing forked.
  if (auto ok = core::limits::check_text("title", args.title, core::limits::kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  // The title goes as a view into `args`, which outlives the call; an absent flag counts as false.
  auto forked =
      session_fork(args.source_id, args.through_user_prompt_index,
                   args.title ? std::optional<std::string_view>(*args.title) : std::nullopt,
                   args.fork_agent_session.value_or(false));
  if (!forked) return std::unexpected(forked.error());
  return *forked;
}

}  // namespace vorrel::store
