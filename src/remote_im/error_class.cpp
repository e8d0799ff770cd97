#include "remote_im/error_class.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/text.hpp"

namespace vorrel::remote_im::bridge {
namespace {

struct Group {
  ErrorClass value;
  std::initializer_list<std::string_view> needles;
};

// Order matters: "429 ... timeout" is a rate limit, "forbidden ... missing " authentication.
const std::array<Group, 5> kGroups = {{
    {ErrorClass::RateLimit,
     {"rate limit", "rate_limit", "ratelimit", "too many request", "429", "quota", "usage limit",
      "throttl", "slow down", "insufficient credit", "out of credits", "not entitled"}},
    {ErrorClass::Auth,
     {"401", "403", "unauthor", "forbidden", "invalid token", "invalid_app", "app_secret",
      "authentication", "access denied", "login required"}},
    {ErrorClass::Config,
     {"missing ", "no enabled channel", "no credentials", "missing_credentials", "not configured",
      "invalid config"}},
    {ErrorClass::Crash,
     {"exited unexpectedly", "connectors exited", "panic", "crashed", "runtime handle finished",
      "pump exited"}},
    {ErrorClass::Network,
     {"timeout", "timed out", "connection reset", "connection refused", "network", "dns", "econn",
      "socket", "ws connect", "tls", "unreachable", "offline"}},
}};

}  // namespace

std::string_view error_class_name(ErrorClass value) {
  switch (value) {
    case ErrorClass::RateLimit:
      return "rate_limit";
    case ErrorClass::Auth:
      return "auth";
    case ErrorClass::Config:
      return "config";
    case ErrorClass::Crash:
      return "crash";
    case ErrorClass::Network:
      return "network";
    case ErrorClass::Unknown:
      break;
  }
  return "unknown";
}

ErrorClass classify_error(std::string_view text) {
  // The needles are ASCII, so lower-casing ASCII letters finds every match.
  const std::string lowered = core::text::ascii_lower(core::text::trim_unicode(text));
  if (lowered.empty()) return ErrorClass::Unknown;
  for (const auto& group : kGroups) {
    for (const auto needle : group.needles) {
      if (lowered.find(needle) != std::string::npos) return group.value;
    }
  }
  return ErrorClass::Unknown;
}

}  // namespace vorrel::remote_im::bridge
