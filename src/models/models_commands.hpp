#pragma once
// `models_list_available`: the model pickers' catalog, passed through as the catalog builds it.
#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"

namespace vorrel::models_catalog {

boost::asio::awaitable<commands::Result> models_list_available_command();

}  // namespace vorrel::models_catalog
