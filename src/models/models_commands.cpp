#include "models/models_commands.hpp"

#include "models/catalog.hpp"

namespace vorrel::models_catalog {

boost::asio::awaitable<commands::Result> models_list_available_command() {
  co_return to_json(list_models());
}

}  // namespace vorrel::models_catalog
