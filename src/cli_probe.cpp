#include "cli_probe.hpp"

#include "core/text.hpp"

namespace vorrel::cli_probe {

std::filesystem::path home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto v = core::text::env_utf8(name); v && !v->empty()) return *v;
  }
  return ".";
}

}  // namespace vorrel::cli_probe
