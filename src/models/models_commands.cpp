#include "models/models_commands.hpp"

#include "models/catalog.hpp"

namespace vorrel::models_catalog {

boost::asio::awaitable<commands::Answer<ModelCatalog>> models_list_available_command() {
  co_return list_models();
}

}  // namespace vorrel::models_catalog
