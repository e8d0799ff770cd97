#include "support/env_edit.hpp"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "media/image_thumb.hpp"

extern char** environ;

namespace vorrel::testing {

namespace {

// What was ever published, kept for the life of the process (and reachable, so that the leak
// checker does not count it): a reader may still walk any array or entry of it.
struct Published {
  std::mutex edits;
  std::deque<std::unique_ptr<char*[]>> arrays;
  std::deque<std::string> entries;
};

Published& published() {
  static auto* const kept = new Published;  // never destroyed: threads may read at exit
  return *kept;
}

bool names(const char* entry, std::string_view name) {
  return ::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

// The current entries with NAME's replaced by VALUE (appended when absent), or removed when VALUE
// is null, as a new array that `environ` then points at.
void publish_with(const std::string& name, const std::string* value) {
  if (name.empty() || name.find('=') != std::string::npos)
    throw std::invalid_argument("not a variable name: \"" + name + "\"");
  Published& kept = published();
  std::lock_guard lock(kept.edits);
  const char* entry = nullptr;
  if (value) entry = kept.entries.emplace_back(name + "=" + *value).c_str();
  std::size_t count = 0;
  for (char** e = environ; e && *e; ++e) ++count;
  auto array = std::make_unique<char*[]>(count + 2);
  std::size_t at = 0;
  for (char** e = environ; e && *e; ++e) {
    if (!names(*e, name)) {
      array[at++] = *e;
    } else if (entry) {
      array[at++] = const_cast<char*>(entry);
      entry = nullptr;
    }
  }
  if (entry) array[at++] = const_cast<char*>(entry);
  array[at] = nullptr;
  // The entries are in place before a reader can see the array.
  __atomic_store_n(&environ, array.get(), __ATOMIC_RELEASE);
  kept.arrays.push_back(std::move(array));
}

// The variables libraries add at their first use, in place while the test binary has one thread
// (as the host's start puts them), so that a first use inside a test adds nothing.
__attribute__((constructor)) void prepare_library_environments() {
  image_thumb::prepare_library_environment();
}

}  // namespace

void set_env(const std::string& name, const std::string& value) {
  publish_with(name, &value);
}

void unset_env(const std::string& name) {
  publish_with(name, nullptr);
}

std::optional<std::string> env_value(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

ScopedEnv::~ScopedEnv() {
  restore();
}

void ScopedEnv::remember(const std::string& name) {
  if (std::none_of(saved_.begin(), saved_.end(), [&](const auto& e) { return e.first == name; }))
    saved_.emplace_back(name, env_value(name));
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unset_env(name);
}

void ScopedEnv::restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      set_env(it->first, *it->second);
    else
      unset_env(it->first);
  }
  saved_.clear();
}

}  // namespace vorrel::testing
