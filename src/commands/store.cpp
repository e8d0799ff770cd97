// Commands whose bodies are the store's own.
#include "commands/table.hpp"
#include "store/atomic.hpp"
#include "store/fork.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::commands {

void register_store_commands(CommandTable& table) {
  table.add_sync("store_take_quarantine",
                 [](Invocation&) -> Result { return store::take_quarantine(); });
  table.add_sync("session_fork", [](Invocation& in) -> Result {
    auto source = in.req<std::string>("sourceId");
    auto through = in.opt<std::uint32_t>("throughUserPromptIndex");
    auto title = in.opt<std::string>("title");
    auto fork_agent = in.opt<bool>("forkAgentSession").value_or(false);
    auto forked = store::session_fork(
        source, through, title ? std::optional<std::string_view>(*title) : std::nullopt,
        fork_agent);
    if (!forked) return std::unexpected(forked.error());
    return Json::parse(store::session_meta_to_json(*forked).dump());
  });
}

}  // namespace vorrel::commands
