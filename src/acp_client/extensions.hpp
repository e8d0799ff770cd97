#pragma once
// Which extension methods an agent offers, as far as the client needs to know: rewind.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::acp_client {

enum class RewindSupport : std::uint8_t { Unsupported = 0, Supported = 1, Unknown = 2 };

std::string_view rewind_support_name(RewindSupport value);
RewindSupport detect_rewind_support(const nlohmann::json& initialize_result);
// The text of a failed request says the agent lacks the method.
bool is_method_not_found(std::string_view error_text);

}  // namespace vorrel::acp_client
