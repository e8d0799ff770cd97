#include "core/results/groups.hpp"

namespace vorrel::core::events {

// Fill as:
//   namespace {
//   constexpr std::array k<Group>Records = std::to_array<RecordInfo>({{"Name", "key: type, ..."},
//   ...}); constexpr std::array k<Group>Results = std::to_array<ResultInfo>({{"command", "Name"},
//   ...}); }  // namespace CatalogGroup tools_group() { return {k<Group>Records, k<Group>Results};
//   }
// Records one line each; results one line a command, in name order.
CatalogGroup tools_group() {
  return {};
}

}  // namespace vorrel::core::events
