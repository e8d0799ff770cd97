#include "core/results/session.hpp"

#include "core/results/groups.hpp"

namespace vorrel::core::events {

CatalogGroup session_records_group() {
  static const Tables tables = [] {
    Tables t;
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
