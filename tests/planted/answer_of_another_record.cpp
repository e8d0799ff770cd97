// A command body answers the record its result declares.
// expect: could not convert
#include "core/command_types.hpp"
#include "core/record.hpp"

namespace {
struct Pruned {
  static constexpr std::string_view kRecordName = "Pruned";
  bool ok = true;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("ok", &Pruned::ok)};
  }
};
struct Listed {
  static constexpr std::string_view kRecordName = "Listed";
  int count = 0;
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("count", &Listed::count)};
  }
};
}  // namespace

vorrel::commands::Answer<Pruned> prune() {
#ifdef PLANTED
  return Listed{.count = 2};
#else
  return Pruned{};
#endif
}
