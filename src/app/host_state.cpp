#include "app/host_state.hpp"

namespace vorrel::lib {

HostState& host_state() {
  static HostState state;
  return state;
}

}  // namespace vorrel::lib
