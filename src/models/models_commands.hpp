#pragma once
// `models_list_available`: the model pickers' catalog, the record the catalog builds.
#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/connections.hpp"

namespace vorrel::models_catalog {

boost::asio::awaitable<commands::Answer<core::records::ModelCatalog>>
models_list_available_command();

}  // namespace vorrel::models_catalog
