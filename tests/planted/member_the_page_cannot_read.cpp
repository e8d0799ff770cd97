// Every member of a record has a type the page's contract can describe.
// expect: a record member of a type the catalogue cannot describe
#include <set>

#include "core/record.hpp"

namespace {
struct Tags {
  static constexpr std::string_view kRecordName = "Tags";
#ifdef PLANTED
  std::set<std::string> names;
#else
  std::vector<std::string> names;
#endif
  static constexpr auto fields() {
    return std::tuple{vorrel::core::records::field("names", &Tags::names)};
  }
};
}  // namespace

std::string describe() {
  return vorrel::core::records::fields_text<Tags>();
}
