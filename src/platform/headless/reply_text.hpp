#pragma once
// What the headless channels write back: compact JSON texts and raw bytes as Base64.
#include <string>
#include <string_view>

#include <boost/beast/core/detail/base64.hpp>

#include "core/json.hpp"

namespace vorrel::platform::headless_shell {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::platform::headless";

inline std::string dump(const core::json::Json& j) {
  return core::json::compact(j);
}

inline std::string base64(const std::string& bytes) {
  namespace base64 = boost::beast::detail::base64;
  std::string out(base64::encoded_size(bytes.size()), '\0');
  out.resize(base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

}  // namespace vorrel::platform::headless_shell
