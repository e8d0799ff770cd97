/*
 * Measures what the skin folders already hold and decides whether an incoming number of bytes
 * still fits. check_disk_budget first tests the total against the cap, then asks the volume
 * through a replaceable function pointer. The check reserves nothing, so it describes only the
 * moment of the call.
 */
#include "skins/skin_disk.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "store/data_root.hpp"

namespace vorrel::skin_disk {

namespace {

constexpr std::string_view kLog = "skin_pack";

std::expected<std::uint64_t, std::string> statvfs_free(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (text.find('\0') != std::string::npos)
    return std::unexpected(std::string("path contained a null"));
  struct statvfs st {};
  if (::statvfs(text.c_str(), &st) != 0) return std::unexpected(core::fs::error_text(errno));
  const auto avail = static_cast<std::uint64_t>(st.f_bavail);
  const auto frsize = static_cast<std::uint64_t>(st.f_frsize);
  // A product beyond 64 bits is reported as the largest value, since wrapping would make a huge
  // volume look full.
  if (frsize != 0 && avail > UINT64_MAX / frsize) return UINT64_MAX;
  return avail * frsize;
}

FreeSpaceQuery g_free_space = &statvfs_free;

}  // namespace

void set_free_space_query_for_tests(FreeSpaceQuery query) {
  g_free_space = query ? query : &statvfs_free;
}

std::uint64_t dir_size(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return 0;
  std::filesystem::directory_iterator it(path, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // symlink_status does not follow links, so a linked directory is not entered and a link loop
    // cannot recurse forever.
    const auto status = it->symlink_status(ec);
    if (ec) continue;
    if (std::filesystem::is_directory(status)) {
      total = add_saturating(total, dir_size(it->path()));
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    total = add_saturating(total, static_cast<std::uint64_t>(st.st_size));
  }
  return total;
}

std::uint64_t skin_data_size() {
  return add_saturating(dir_size(store::skin_presets_dir()),
                        dir_size(store::skin_catalog_cache_dir()));
}

std::expected<void, std::string> check_disk_budget(std::uint64_t incoming) {
  const auto existing = skin_data_size();
  // Landing exactly on the cap passes: 4,000,000,000 existing plus 294,967,296 incoming is
  // accepted, one byte more is refused.
  if (add_saturating(existing, incoming) > kSkinDataCap)
    return std::unexpected(
        fmt::format("disk_budget: skin data would exceed 4 GiB ({} + {})", existing, incoming));
  auto free = g_free_space(store::skin_presets_dir());
  // An unanswered volume query is logged and lets the operation go on; only the cap has been
  // enforced then.
  if (!free) {
    logging::warn(kLog, fmt::format("statvfs failed: {}", free.error()));
    return {};
  }
  const auto needed = add_saturating(incoming, kFreeSpaceMargin);
  if (*free < needed)
    return std::unexpected(
        fmt::format("disk_budget: volume free space {} below needed {}", *free, needed));
  return {};
}

}  // namespace vorrel::skin_disk
