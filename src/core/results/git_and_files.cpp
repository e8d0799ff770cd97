#include "core/results/groups.hpp"

namespace vorrel::core::events {

// Fill as:
//   namespace {
//   constexpr std::array kRecords = std::to_array<RecordInfo>({{"Name", "key: type, ..."}, ...});
//   constexpr std::array kResults = std::to_array<ResultInfo>({{"command", "Name"}, ...});
//   }  // namespace
//   CatalogGroup git_and_files_group() { return {kRecords, kResults}; }
// Records one line each; results one line a command, in name order.
CatalogGroup git_and_files_group() {
  return {};
}

}  // namespace vorrel::core::events
