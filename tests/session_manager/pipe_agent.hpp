#pragma once
// A session agent whose other end is the test (support/pipe_agent.hpp), under the session
// suites' names.
#include <nlohmann/json.hpp>

#include "acp_client/acp_support.hpp"
#include "support/pipe_agent.hpp"

namespace vorrel::session_manager::testing_support {

using acp_client::test::run;
using acp_client::test::runtime;
using nlohmann::json;
using vorrel::testing::PipeAgent;

}  // namespace vorrel::session_manager::testing_support
