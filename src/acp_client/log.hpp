/*
 * Gives the client's log lines one shared target name.
 */
#pragma once
#include <string_view>

namespace vorrel::acp_client {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::acp_client";

}  // namespace vorrel::acp_client
