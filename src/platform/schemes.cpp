/*
 * Keeps a process-wide table of scheme handlers and a list of page origins, both behind one mutex,
 * and finds headers by name without regard to case. Lookups in the registry return copies, so
 * callers run a handler or walk the origins after the lock is released.
 */
#include "platform/schemes.hpp"

#include <map>
#include <mutex>

namespace vorrel::platform::schemes {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97).
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, SchemeHandler, std::less<>> handlers;
  std::vector<std::string> origins;
};
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// The view points into `headers` and is valid only while they stay unchanged.
std::string_view SchemeResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

void set_handler(std::string scheme, SchemeHandler handler) {
  std::lock_guard lock(registry().mutex);
  // A second handler for the same scheme replaces the first.
  registry().handlers[std::move(scheme)] = std::move(handler);
}

SchemeHandler handler(std::string_view scheme) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().handlers.find(scheme);
  return it == registry().handlers.end() ? SchemeHandler() : it->second;
}

void add_page_origin(std::string origin) {
  std::lock_guard lock(registry().mutex);
  auto& list = registry().origins;
  for (const auto& o : list)
    if (o == origin) return;
  list.push_back(std::move(origin));
}

std::vector<std::string> page_origins() {
  std::lock_guard lock(registry().mutex);
  return registry().origins;
}

}  // namespace vorrel::platform::schemes
