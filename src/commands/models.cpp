// `models_list_available`: the model pickers' catalog, passed through as the catalog builds it.
#include "commands/table.hpp"
#include "models/catalog.hpp"

namespace vorrel::commands {

void register_settings_model_commands(CommandTable& table) {
  table.add_async("models_list_available", [](Invocation&) -> boost::asio::awaitable<Result> {
    co_return models_catalog::to_json(models_catalog::list_models());
  });
}

}  // namespace vorrel::commands
