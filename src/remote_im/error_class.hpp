#pragma once
// What kind of failure an error text describes, for honest replies and the bridge status.
#include <string_view>

namespace vorrel::remote_im::bridge {

enum class ErrorClass { RateLimit, Auth, Config, Crash, Network, Unknown };

// "rate_limit", "auth", "config", "crash", "network", "unknown".
std::string_view error_class_name(ErrorClass value);

// The first group of substrings that the lower-cased text contains; a blank text is unknown.
ErrorClass classify_error(std::string_view text);

}  // namespace vorrel::remote_im::bridge
