#include "core/results/diagnostics.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup diagnostics_group() {
  static const Tables tables = [] {
    Tables t;
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
