// g++ 12 reports coroutine frames' sized delete as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "models/models_commands.hpp"

#include "models/catalog.hpp"

namespace vorrel::models_catalog {

boost::asio::awaitable<commands::Result> models_list_available_command() {
  co_return to_json(list_models());
}

}  // namespace vorrel::models_catalog
