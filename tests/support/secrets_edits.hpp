#pragma once
// A writer of the stored keys run beside other edits of them: each edit raises a counting key
// (the official key holds a number) by one, and every raise must still be stored at the end. A
// writer that saves a copy loaded before another edit was written puts that key back.
#include <algorithm>
#include <charconv>
#include <functional>
#include <string>

#include "settings/secrets.hpp"
#include "support/edits_beside.hpp"

namespace vorrel::testing {

inline constexpr long kCountedKeyStart = 1000;

// The count; none (0) when the key is gone or holds no number.
inline long counted_key(const secrets::SecretsFile& s) {
  const std::string text = s.official_api_key.value_or("");
  long count = 0;
  std::from_chars(text.data(), text.data() + text.size(), count);
  return count;
}

inline bool raise_counted_key() {
  return static_cast<bool>(secrets::edit_secrets([](secrets::SecretsFile& s) {
    s.official_api_key = std::to_string(counted_key(s) + 1);
    return true;
  }));
}

// Runs `writer` `writes` times on this thread while `editors` threads keep raising the count
// until the writer is done; answers how many raises are missing from what is loaded then and
// from what is stored.
inline long secrets_raises_lost_beside(const std::function<void()>& writer, int writes = 12,
                                       int editors = 3) {
  auto start = secrets::load_secrets();
  start.official_api_key = std::to_string(kCountedKeyStart);
  if (!secrets::save_secrets(start)) return -1;
  const long raised = edits_made_beside(writer, writes, editors, raise_counted_key);
  const long want = kCountedKeyStart + raised;
  const long loaded = counted_key(secrets::load_secrets());
  secrets::forget_cached_secrets();
  const long stored = counted_key(secrets::load_secrets());
  return std::max(want - loaded, want - stored);
}

}  // namespace vorrel::testing
