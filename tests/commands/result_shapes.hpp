#pragma once
// The keys of a record description as the page's contract reads it, for tests that hold a
// hand-written writer to what the description says.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::commands::testing {

// One key of a "key: type, key?: type" record description, as the page's contract reads it.
struct DeclaredKey {
  std::string key;
  bool may_be_missing = false;
  bool nullable = false;
  std::string type;
};

inline std::vector<DeclaredKey> declared_keys(std::string_view fields) {
  std::vector<DeclaredKey> out;
  while (!fields.empty()) {
    const auto end = fields.find(", ");
    const auto field = fields.substr(0, end);
    const auto colon = field.find(':');
    DeclaredKey k{std::string(field.substr(0, colon))};
    if (k.key.ends_with('?')) {
      k.may_be_missing = true;
      k.key.pop_back();
    }
    k.nullable = field.substr(colon).ends_with(" | null");
    k.type = std::string(field.substr(std::min(field.size(), colon + 2)));
    out.push_back(std::move(k));
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
  }
  return out;
}

}  // namespace vorrel::commands::testing
