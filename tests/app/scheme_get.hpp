#pragma once
// One request to the handler registered for a scheme, answered on the test's thread.
#include <filesystem>
#include <future>
#include <string>

#include "platform/schemes.hpp"

namespace vorrel::testing {

// The path as a scheme URL carries it: every '/' percent-encoded.
inline std::string slashes_encoded(const std::filesystem::path& p) {
  std::string out;
  for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

inline platform::schemes::SchemeResponse scheme_get(const std::string& scheme,
                                                    const std::filesystem::path& path) {
  std::promise<platform::schemes::SchemeResponse> answered;
  platform::schemes::SchemeRequest request;
  request.url = scheme + "://localhost/" + slashes_encoded(path);
  platform::schemes::handler(scheme)(std::move(request), [&](platform::schemes::SchemeResponse r) {
    answered.set_value(std::move(r));
  });
  return answered.get_future().get();
}

}  // namespace vorrel::testing
