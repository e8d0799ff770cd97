#pragma once
// A skin import waiting for the front end: from a link, a skin-pack file, or the official
// catalogue.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vorrel::skin_deeplink {

struct UrlImport {
  std::string href;
};
struct FileImport {
  std::string path;
};
struct OfficialImport {
  std::string id;
};
using PendingSkinImport = std::variant<UrlImport, FileImport, OfficialImport>;

class PendingSlot {
 public:
  void put(PendingSkinImport import) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(import);
  }
  std::optional<PendingSkinImport> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<PendingSkinImport> pending_;
};

}  // namespace vorrel::skin_deeplink

namespace vorrel {
using skin_deeplink::PendingSlot;
}
