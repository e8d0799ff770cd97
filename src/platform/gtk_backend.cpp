#include "platform/gtk_backend.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vorrel::platform::gtk_backend {

namespace {

std::atomic<const Entry*> last_loaded{nullptr};

std::string module_not_found(const std::filesystem::path& module, const char* reason) {
  return "gtk backend module not found: " + module.string() + ": " +
         (reason ? reason : "unknown error");
}

}  // namespace

std::filesystem::path module_path() {
  if (const char* env = std::getenv(kModuleEnv); env && *env) return env;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kModuleName;
  return exe.parent_path() / kModuleName;
}

std::expected<const Entry*, std::string> load(const std::filesystem::path& module) {
  // Every symbol at once: a module that does not fit this executable fails here, with a reason,
  // and not later in the middle of a window. Local: its libraries stay out of the global scope
  // (the executable's own symbols are found first regardless).
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(module_not_found(module, ::dlerror()));
  using EntryPoint = const Entry* (*)();
  auto* entry_point = reinterpret_cast<EntryPoint>(::dlsym(handle, kEntryPoint));
  if (!entry_point) return std::unexpected(module_not_found(module, ::dlerror()));
  const Entry* entry = entry_point();
  if (!entry || !entry->version || std::strcmp(entry->version, VORREL_APP_VERSION) != 0)
    return std::unexpected("gtk backend module " + module.string() + " was built for version " +
                           (entry && entry->version ? entry->version : "(none)") +
                           ", not for this host's " VORREL_APP_VERSION);
  last_loaded.store(entry);
  return entry;
}

const Entry* loaded() {
  return last_loaded.load();
}

std::expected<const Entry*, std::string> load() {
  return load(module_path());
}

}  // namespace vorrel::platform::gtk_backend
