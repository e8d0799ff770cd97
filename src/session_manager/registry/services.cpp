#include "session_manager/registry/services.hpp"

#include <mutex>

namespace vorrel::session_manager {
namespace {

struct Published {
  std::mutex mutex;
  std::shared_ptr<const SessionServices> services = std::make_shared<const SessionServices>();
};

Published& published() {
  static auto* slot = new Published();  // outlives every task that reads it
  return *slot;
}

}  // namespace

std::shared_ptr<const SessionServices> process_services() {
  auto& p = published();
  std::lock_guard lock(p.mutex);
  return p.services;
}

void publish_services(std::shared_ptr<const SessionServices> services) {
  if (!services) services = std::make_shared<const SessionServices>();
  auto& p = published();
  std::lock_guard lock(p.mutex);
  p.services = std::move(services);
}

// The single-field installers of code not yet handing over a whole record: each publishes a
// copy of the record with that one field replaced.
void replace_published(const std::function<void(SessionServices&)>& change) {
  auto& p = published();
  std::lock_guard lock(p.mutex);
  auto next = std::make_shared<SessionServices>(*p.services);
  change(*next);
  p.services = std::move(next);
}

}  // namespace vorrel::session_manager
