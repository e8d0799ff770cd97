#pragma once
// The one way the tests change the process's environment.
//
// glibc's setenv grows the environment by reallocating the array `environ` points at and frees
// the old one, and unsetenv shifts the entries of the array in place, while getenv (called by
// the host's worker threads, by libraries and by glibc itself: time zones, the resolver, a spawn
// copying the environment) walks that array without a lock. A test that adds a variable while a
// thread left by an earlier test reads one can therefore crash the whole test process.
//
// These functions never change or free an array a reader may hold: each edit publishes a new
// array (the old entries and the new one), and every array and entry published stays alive
// until the process ends. They are safe while other threads read the environment; edits are
// serialised among themselves. tests/support/env_edit_test.cpp requires every edit of the
// environment under tests/ and src/ to come through here (or to run before any thread starts).
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorrel::testing {

// Sets NAME to VALUE (adding it when absent). std::invalid_argument for an empty NAME or one
// holding '='.
void set_env(const std::string& name, const std::string& value);
// Removes NAME; nothing happens when it is absent.
void unset_env(const std::string& name);
// The value of NAME, if set.
std::optional<std::string> env_value(const std::string& name);

// Sets and unsets variables through the functions above and puts the previous values back when
// destroyed (or on restore()).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  void restore();

 private:
  void remember(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vorrel::testing
