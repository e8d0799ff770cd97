#include "lib.hpp"

#include "core/thread.hpp"
#include "logging.hpp"
#include "store/data_root.hpp"

namespace vorrel::lib {

int run(int, char**) {
  core::mark_main_thread();
  (void)store::ensure_data_dirs();
  logging::init();
  logging::flush();
  return 0;
}

}  // namespace vorrel::lib
