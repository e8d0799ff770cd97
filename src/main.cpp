#include "app/lib.hpp"
#include "core/net/memory.hpp"

int main(int argc, char** argv) {
  // Before any thread starts, so that no thread gets an arena of its own past the bound.
  vorrel::core::net::bound_allocator();
  return vorrel::lib::run(argc, argv);
}
