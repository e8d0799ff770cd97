#include "app/lib.hpp"

int main(int argc, char** argv) {
  return vorrel::lib::run(argc, argv);
}
